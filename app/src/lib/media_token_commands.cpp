#include "lib/media_token_commands.hpp"

#include "common/clock.hpp"
#include "lib/app_state.hpp"

namespace ferrolanth {
namespace {

constexpr const char* kMediaNotFound = "média introuvable";

// The confidentiality level of an active media's category; none for any failure.
std::optional<std::string> category_level(Database& db, const std::string& media_id) {
  auto query = db.query(
      "SELECT categories.confidentiality FROM media JOIN categories ON media.category_id = categories.id "
      "WHERE media.id = ?1 AND media.deleted_at IS NULL",
      {media_id});
  if (!query) return std::nullopt;
  auto row = query->next();
  if (!row || !*row) return std::nullopt;
  auto level = query->text(0);
  if (!level) return std::nullopt;
  return std::move(*level);
}

}  // namespace

CommandResult<std::string> request_media_token(AppState& state, const std::string& media_id, const UnixClock& now) {
  {
    auto key = state.master_key.lock();
    if (!*key) return std::unexpected(kVaultLocked);
  }
  std::optional<std::string> level;
  {
    auto db = state.db.lock();
    if (!*db) return std::unexpected(kVaultLocked);
    level = category_level(**db, media_id);
  }
  if (!level) return std::unexpected(kMediaNotFound);
  const std::int64_t lifetime = *level == "ULTRA_PRIVATE" ? kUltraPrivateTokenLifetime : kTokenLifetime;
  const std::int64_t issued_at = now();
  std::string token;
  {
    auto tokens = state.media_tokens.lock();
    purge_expired_tokens(*tokens, issued_at);
    token = issue_media_token(*tokens, media_id, issued_at, lifetime);
  }
  // A lock that fell since the lookup may have emptied the map before this token went in. The lock
  // wipes the key before it empties the map: with the key still there, that emptying is yet to
  // come; without it, the token is taken out again here.
  if (!state.master_key.lock()->has_value()) {
    state.media_tokens.lock()->erase(token);
    return std::unexpected(kVaultLocked);
  }
  return token;
}

CommandResult<std::string> request_media_token(AppState& state, const std::string& media_id) {
  return request_media_token(state, media_id, unix_now);
}

void revoke_media_token(AppState& state, const std::string& media_id) {
  auto tokens = state.media_tokens.lock();
  revoke_media_tokens(*tokens, media_id);
}

}  // namespace ferrolanth
