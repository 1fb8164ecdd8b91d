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
  auto tokens = state.media_tokens.lock();
  purge_expired_tokens(*tokens, issued_at);
  return issue_media_token(*tokens, media_id, issued_at, lifetime);
}

CommandResult<std::string> request_media_token(AppState& state, const std::string& media_id) {
  return request_media_token(state, media_id, unix_now);
}

void revoke_media_token(AppState& state, const std::string& media_id) {
  auto tokens = state.media_tokens.lock();
  revoke_media_tokens(*tokens, media_id);
}

}  // namespace ferrolanth
