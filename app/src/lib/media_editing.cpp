// The media editing commands: rating, favourite mark, display name, trash.
#include "common/clock.hpp"
#include "common/try.hpp"
#include "lib/catalogue_frame.hpp"
#include "lib/text.hpp"

namespace ferrolanth {

CommandResult<void> media_set_rating(AppState& state, const std::string& media_id, std::int64_t rating) {
  if (rating < 0 || rating > 5) return std::unexpected("la note doit être comprise entre 0 et 5");
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("UPDATE media SET rating = ?1 WHERE id = ?2", {rating, media_id}));
    return {};
  }));
}

CommandResult<void> media_set_favorite(AppState& state, const std::string& media_id, bool favorite) {
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("UPDATE media SET favorite = ?1 WHERE id = ?2", {favorite, media_id}));
    return {};
  }));
}

CommandResult<void> media_rename(AppState& state, const std::string& media_id, const std::string& name) {
  // A blank name removes the name rather than failing.
  const std::string_view trimmed = trim_white_space(name);
  const Param new_name = trimmed.empty() ? Param(std::nullopt) : Param(trimmed);
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("UPDATE media SET name = ?1 WHERE id = ?2", {new_name, media_id}));
    return {};
  }));
}

CommandResult<void> media_soft_delete(AppState& state, const std::string& media_id) {
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    // Also on a media already in the trash: its time is replaced and one more row audited.
    TRY(db.execute("UPDATE media SET deleted_at = ?1 WHERE id = ?2", {unix_now(), media_id}));
    TRY(append_audit(db, unix_now(), "media_trashed", std::nullopt));
    return {};
  }));
}

}  // namespace ferrolanth
