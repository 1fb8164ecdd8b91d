// The tag commands and the audit listing.
#include "common/try.hpp"
#include "db/records.hpp"
#include "lib/catalogue_frame.hpp"
#include "lib/media_listing.hpp"
#include "lib/text.hpp"
#include "lib/uuid.hpp"

namespace ferrolanth {
namespace {

// The id of the tag with exactly this name. Any failure of the lookup counts as no tag: the
// insert that follows then answers the real problem, if there is one.
std::optional<std::string> find_tag(Database& db, std::string_view name) {
  auto rows = db.query("SELECT id FROM tags WHERE name = ?1", {name});
  if (!rows) return std::nullopt;
  auto found = rows->next();
  if (!found || !*found) return std::nullopt;
  auto id = rows->text(0);
  if (!id) return std::nullopt;
  return std::move(*id);
}

}  // namespace

CommandResult<std::vector<TagRow>> tag_list(AppState& state) {
  return with_database(state, [](Database& db) -> CommandResult<std::vector<TagRow>> {
    auto rows = TRY(db.query("SELECT id, name FROM tags ORDER BY name ASC"));
    return read_tag_rows(rows);
  });
}

CommandResult<std::string> tag_get_or_create(AppState& state, const std::string& name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected("nom de tag vide");
  // Saved also when the tag already existed.
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<std::string> {
    if (auto existing = find_tag(db, trimmed)) return std::move(*existing);
    std::string id = new_uuid_v4();
    TRY(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {id, trimmed}));
    return id;
  }));
}

CommandResult<void> media_tag_add(AppState& state, const std::string& media_id, const std::string& tag_id) {
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("INSERT OR IGNORE INTO media_tags (media_id, tag_id) VALUES (?1, ?2)", {media_id, tag_id}));
    return {};
  }));
}

CommandResult<void> media_tag_remove(AppState& state, const std::string& media_id, const std::string& tag_id) {
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("DELETE FROM media_tags WHERE media_id = ?1 AND tag_id = ?2", {media_id, tag_id}));
    return {};
  }));
}

CommandResult<std::vector<AuditLogRow>> audit_log_list(AppState& state, std::int64_t limit) {
  return with_database(state, [&](Database& db) -> CommandResult<std::vector<AuditLogRow>> {
    // SQLite's meaning of the bound limit: 0 gives no row, a negative one sets no bound.
    auto rows = TRY(db.query("SELECT id, ts, event, detail FROM audit_log ORDER BY id DESC LIMIT ?1", {limit}));
    std::vector<AuditLogRow> entries;
    while (TRY(rows.next())) {
      AuditLogRow entry;
      entry.id = TRY(rows.i64(0));
      entry.ts = TRY(rows.i64(1));
      entry.event = TRY(rows.text(2));
      entry.detail = TRY(rows.optional_text(3));
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

}  // namespace ferrolanth
