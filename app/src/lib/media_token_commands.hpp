// lib/media_token_commands.hpp
// The commands that hand out and withdraw media tokens: the page asks for a token before it
// loads a thumbnail or a media through the `media` scheme, and revokes a media's tokens when the
// viewer moves on. Tokens live in AppState's `media_tokens`; see lib/media_tokens.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "lib/command_result.hpp"
#include "lib/media_tokens.hpp"

namespace ferrolanth {

struct AppState;

// How long a token lives, by the confidentiality level of its media's category.
inline constexpr std::int64_t kUltraPrivateTokenLifetime = 300;
inline constexpr std::int64_t kTokenLifetime = 1800;

// A new token for an active media: 300 s when its category's level is exactly "ULTRA_PRIVATE",
// 1800 s for any other. kVaultLocked without master key or database; "média introuvable" when the
// media does not exist, is in the trash, its category row is missing, or the lookup fails. Takes
// master_key (presence only), then db, then media_tokens, one at a time; purges expired tokens
// before issuing. `now` is read after the lookup. A lock may fall between any two of these steps
// (from the lock lane or a USB watcher): the key is checked once more after the token was stored,
// and when it is gone the token is removed and the answer is kVaultLocked, so that no token
// outlives a lock.
[[nodiscard]] CommandResult<std::string> request_media_token(AppState& state, const std::string& media_id,
                                                             const UnixClock& now);
[[nodiscard]] CommandResult<std::string> request_media_token(AppState& state, const std::string& media_id);

// Removes every token of `media_id`, whatever the lock state; never fails.
void revoke_media_token(AppState& state, const std::string& media_id);

}  // namespace ferrolanth
