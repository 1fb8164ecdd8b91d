// lib/media_tokens.hpp
// The media-token map: the short-lived tokens that authorise `media` URL requests, each naming
// one media and the unix second at which it expires. Plain data; AppState keeps the one map of
// the process behind its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferrolanth {

struct MediaTokenEntry {
  std::string media_id;
  std::int64_t expires_at = 0;  // unix seconds (unix_now)
  friend bool operator==(const MediaTokenEntry&, const MediaTokenEntry&) = default;
};

// Token text to what it authorises.
using MediaTokenMap = std::unordered_map<std::string, MediaTokenEntry>;

// The clock that token issuers and the `media` scheme read: unix seconds by the rule of unix_now.
// Tests inject their own.
using UnixClock = std::function<std::int64_t()>;

// The operations on the map. The caller holds the `media_tokens` mutex around each use; `now` is
// unix seconds (unix_now).

// Removes every entry whose expiry lies before `now`.
void purge_expired_tokens(MediaTokenMap& tokens, std::int64_t now);

// A fresh token (32 bytes from the system's random source, as 64 lowercase hex characters) for
// `media_id`, expiring at now + lifetime (saturated at the largest time); inserted, replacing an
// entry of the same token, and returned. A failing random source ends the process.
[[nodiscard]] std::string issue_media_token(MediaTokenMap& tokens, std::string_view media_id, std::int64_t now,
                                            std::int64_t lifetime);

// The media id of `token` while now <= its expiry; none for an unknown or expired token. The entry
// stays in the map either way.
[[nodiscard]] std::optional<std::string> resolve_media_token(const MediaTokenMap& tokens, std::string_view token,
                                                             std::int64_t now);

// Removes every entry of `media_id` (compared byte for byte).
void revoke_media_tokens(MediaTokenMap& tokens, std::string_view media_id);

}  // namespace ferrolanth
