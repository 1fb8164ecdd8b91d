/*
 * Expiry is compared against the `now` each caller passes, and an entry is still valid during its
 * expires_at second: purge drops it only once expires_at < now, and resolve rejects it only once
 * now > expires_at.
 */
#include "lib/media_tokens.hpp"

#include <limits>

#include "common/hex.hpp"
#include "crypto/crypto.hpp"

namespace ferrolanth {

void purge_expired_tokens(MediaTokenMap& tokens, std::int64_t now) {
  std::erase_if(tokens, [now](const auto& entry) { return entry.second.expires_at < now; });
}

std::string issue_media_token(MediaTokenMap& tokens, std::string_view media_id, std::int64_t now,
                              std::int64_t lifetime) {
  std::string token = to_hex(random_bytes(32));
  std::int64_t expires_at;
  // Saturating keeps a large lifetime from wrapping round to a past time: now = max - 10 with a
  // lifetime of 1800 gives max, a token that never expires.
  if (__builtin_add_overflow(now, lifetime, &expires_at)) expires_at = std::numeric_limits<std::int64_t>::max();
  tokens.insert_or_assign(token, MediaTokenEntry{std::string(media_id), expires_at});
  return token;
}

std::optional<std::string> resolve_media_token(const MediaTokenMap& tokens, std::string_view token,
                                               std::int64_t now) {
  const auto it = tokens.find(std::string(token));
  if (it == tokens.end() || now > it->second.expires_at) return std::nullopt;
  return it->second.media_id;
}

void revoke_media_tokens(MediaTokenMap& tokens, std::string_view media_id) {
  std::erase_if(tokens, [media_id](const auto& entry) { return entry.second.media_id == media_id; });
}

}  // namespace ferrolanth
