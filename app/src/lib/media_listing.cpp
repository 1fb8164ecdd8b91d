// The media listings: one category's media, and the quick views over the whole collection.
#include "lib/media_listing.hpp"

#include <string>

#include "common/try.hpp"
#include "lib/catalogue_frame.hpp"

namespace ferrolanth {
namespace {

// Each quick view's fixed SQL tail after the column list; none of them takes a parameter.
std::optional<std::string_view> filter_tail(std::string_view filter) {
  if (filter == "recent") return " FROM media WHERE deleted_at IS NULL ORDER BY imported_at DESC LIMIT 60";
  if (filter == "photos")
    return " FROM media WHERE deleted_at IS NULL AND kind = 'photo' ORDER BY imported_at DESC";
  if (filter == "videos")
    return " FROM media WHERE deleted_at IS NULL AND kind = 'video' ORDER BY imported_at DESC";
  if (filter == "favorites") return " FROM media WHERE deleted_at IS NULL AND favorite = 1 ORDER BY imported_at DESC";
  return std::nullopt;
}

// Runs "SELECT <media columns> <tail>" and gives every media with its tags; the first failure
// answers alone, never a partial list.
CommandResult<std::vector<MediaWithTags>> list_media(Database& db, std::string_view tail,
                                                     std::initializer_list<Param> params) {
  std::string sql = "SELECT ";
  sql += kMediaColumns;
  sql += tail;
  auto rows = TRY(db.query(sql, params));
  std::vector<MediaWithTags> list;
  while (TRY(rows.next())) {
    MediaWithTags item;
    item.media = TRY(read_media_row(rows));
    item.tags = TRY(tags_for_media(db, item.media.id));
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

CommandResult<MediaRow> read_media_row(const Query& row) {
  MediaRow media;
  media.id = TRY(row.text(0));
  media.category_id = TRY(row.text(1));
  media.album_id = TRY(row.optional_text(2));
  media.kind = TRY(row.text(3));
  media.name = TRY(row.optional_text(4));
  media.rating = TRY(row.i64(5));
  media.mime = TRY(row.text(6));
  media.object_path = TRY(row.text(7));
  media.thumbnail_path = TRY(row.optional_text(8));
  media.original_hash = TRY(row.text(9));
  media.size_bytes = TRY(row.i64(10));
  media.favorite = TRY(row.boolean(11));
  media.imported_at = TRY(row.i64(12));
  media.deleted_at = TRY(row.optional_i64(13));
  return media;
}

CommandResult<std::vector<TagRow>> read_tag_rows(Query& rows) {
  std::vector<TagRow> tags;
  while (TRY(rows.next())) {
    TagRow tag;
    tag.id = TRY(rows.text(0));
    tag.name = TRY(rows.text(1));
    tags.push_back(std::move(tag));
  }
  return tags;
}

CommandResult<std::vector<TagRow>> tags_for_media(Database& db, std::string_view media_id) {
  auto rows = TRY(db.query("SELECT tags.id, tags.name FROM media_tags JOIN tags ON tags.id = media_tags.tag_id "
                           "WHERE media_tags.media_id = ?1 ORDER BY tags.name ASC",
                           {media_id}));
  return read_tag_rows(rows);
}

CommandResult<std::vector<MediaWithTags>> media_list(AppState& state, const std::string& category_id) {
  return with_database(state, [&](Database& db) {
    return list_media(db, " FROM media WHERE category_id = ?1 AND deleted_at IS NULL ORDER BY imported_at DESC",
                      {category_id});
  });
}

CommandResult<std::vector<MediaWithTags>> media_list_filtered(AppState& state, const std::string& filter) {
  // The vault's state is looked at before the filter word.
  return with_database(state, [&](Database& db) -> CommandResult<std::vector<MediaWithTags>> {
    const auto tail = filter_tail(filter);
    if (!tail) return std::unexpected("filtre inconnu");
    return list_media(db, *tail, {});
  });
}

}  // namespace ferrolanth
