// lib/media_tokens.hpp
// The media-token map: the short-lived tokens that authorise `media` URL requests, each naming
// one media and the unix second at which it expires. Plain data; AppState keeps the one map of
// the process behind its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ferrolanth {

struct MediaTokenEntry {
  std::string media_id;
  std::int64_t expires_at = 0;  // unix seconds (unix_now)
  friend bool operator==(const MediaTokenEntry&, const MediaTokenEntry&) = default;
};

// Token text to what it authorises.
using MediaTokenMap = std::unordered_map<std::string, MediaTokenEntry>;

}  // namespace ferrolanth
