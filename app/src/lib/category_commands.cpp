// The category commands: create, list (with the count of media not in the trash), rename, delete.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/clock.hpp"
#include "common/try.hpp"
#include "db/records.hpp"
#include "lib/catalogue_frame.hpp"
#include "lib/text.hpp"
#include "lib/uuid.hpp"

namespace ferrolanth {
namespace {

// Matched exactly and case-sensitively: "normal" or "NORMAL " is refused. The accepted word is
// stored as given.
constexpr std::array<std::string_view, 4> kConfidentialityLevels = {"NORMAL", "PRIVATE", "PROTECTED",
                                                                    "ULTRA_PRIVATE"};

bool is_confidentiality_level(std::string_view word) {
  return std::ranges::find(kConfidentialityLevels, word) != kConfidentialityLevels.end();
}

}  // namespace

CommandResult<std::string> category_create(AppState& state, const std::string& name,
                                           const std::optional<std::string>& parent_id,
                                           const std::string& confidentiality) {
  // Checked before db is taken, so a bad level is refused even while the vault is locked, and
  // nothing is written or saved.
  if (!is_confidentiality_level(confidentiality)) return std::unexpected("niveau de confidentialité invalide");
  // The id is made outside the statements so that the lambda can return it, and then_persist
  // carries it back as the answer.
  std::string id = new_uuid_v4();
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<std::string> {
    // created_at is read once for the row. The audit line takes its own clock reading, so the two
    // can differ by a second.
    const std::int64_t created_at = unix_now();
    TRY(db.execute(
        "INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, parent_id, name, confidentiality, created_at}));
    // The audit detail is the confidentiality level, not the category name.
    TRY(append_audit(db, unix_now(), "category_created", confidentiality));
    return id;
  }));
}

// Read only, so nothing is persisted. Categories come oldest first, and each one costs one extra
// count query.
CommandResult<std::vector<CategoryWithCount>> category_list(AppState& state) {
  return with_database(state, [](Database& db) -> CommandResult<std::vector<CategoryWithCount>> {
    auto rows = TRY(db.query("SELECT id, parent_id, name, confidentiality, created_at FROM categories "
                             "ORDER BY created_at ASC"));
    std::vector<CategoryWithCount> list;
    while (TRY(rows.next())) {
      CategoryWithCount item;
      item.category.id = TRY(rows.text(0));
      item.category.parent_id = TRY(rows.optional_text(1));
      item.category.name = TRY(rows.text(2));
      item.category.confidentiality = TRY(rows.text(3));
      item.category.created_at = TRY(rows.i64(4));
      // Counted while the listing stays open: only media directly in this category, not trashed.
      auto count = TRY(db.query("SELECT COUNT(*) FROM media WHERE category_id = ?1 AND deleted_at IS NULL",
                                {item.category.id}));
      // COUNT(*) always yields a row. This turns an empty result into an error rather than reading
      // a value that is not there.
      if (!TRY(count.next())) return std::unexpected("Query returned no rows");
      item.media_count = TRY(count.i64(0));
      list.push_back(std::move(item));
    }
    return list;
  });
}

CommandResult<void> category_rename(AppState& state, const std::string& category_id, const std::string& name) {
  // Surrounding white space is dropped before the check and the update. "  Photos " is stored as
  // "Photos", and "   " is refused before db is taken.
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected("le nom ne peut pas être vide");
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    TRY(db.execute("UPDATE categories SET name = ?1 WHERE id = ?2", {trimmed, category_id}));
    return {};
  }));
}

// The category's media rows are kept, not removed. Active ones are moved to the trash at the
// current time, and then the category row is deleted. The audit line carries no detail.
CommandResult<void> category_delete(AppState& state, const std::string& category_id) {
  return then_persist(state, with_database(state, [&](Database& db) -> CommandResult<void> {
    // Media already in the trash keep the time they were trashed.
    TRY(db.execute("UPDATE media SET deleted_at = ?1 WHERE category_id = ?2 AND deleted_at IS NULL",
                   {unix_now(), category_id}));
    TRY(db.execute("DELETE FROM categories WHERE id = ?1", {category_id}));
    TRY(append_audit(db, unix_now(), "category_deleted", std::nullopt));
    return {};
  }));
}

}  // namespace ferrolanth
