#include "db/records.hpp"

#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// The members of a row, shared by the row and the list item that extends it.
void write_members(json::ObjectWriter& w, const CategoryRow& row) {
  w.text("id", row.id).optional_text("parent_id", row.parent_id).text("name", row.name);
  w.text("confidentiality", row.confidentiality).i64("created_at", row.created_at);
}

void write_members(json::ObjectWriter& w, const MediaRow& row) {
  w.text("id", row.id).text("category_id", row.category_id).optional_text("album_id", row.album_id);
  w.text("kind", row.kind).optional_text("name", row.name).i64("rating", row.rating).text("mime", row.mime);
  w.text("object_path", row.object_path).optional_text("thumbnail_path", row.thumbnail_path);
  w.text("original_hash", row.original_hash).i64("size_bytes", row.size_bytes).boolean("favorite", row.favorite);
  w.i64("imported_at", row.imported_at).optional_i64("deleted_at", row.deleted_at);
}

}  // namespace

std::string default_mime() { return "application/octet-stream"; }

void append_json(std::string& out, const CategoryRow& row) {
  json::ObjectWriter w(out);
  write_members(w, row);
  w.close();
}

void append_json(std::string& out, const AlbumRow& row) {
  json::ObjectWriter w(out);
  w.text("id", row.id).text("category_id", row.category_id).text("name", row.name).i64("created_at", row.created_at);
  w.close();
}

void append_json(std::string& out, const TagRow& row) {
  json::ObjectWriter w(out);
  w.text("id", row.id).text("name", row.name);
  w.close();
}

void append_json(std::string& out, const MediaRow& row) {
  json::ObjectWriter w(out);
  write_members(w, row);
  w.close();
}

void append_json(std::string& out, const MediaTagRow& row) {
  json::ObjectWriter w(out);
  w.text("media_id", row.media_id).text("tag_id", row.tag_id);
  w.close();
}

void append_json(std::string& out, const AuditLogRow& row) {
  json::ObjectWriter w(out);
  w.i64("id", row.id).i64("ts", row.ts).text("event", row.event).optional_text("detail", row.detail);
  w.close();
}

void append_json(std::string& out, const CategoryWithCount& item) {
  json::ObjectWriter w(out);
  write_members(w, item.category);
  w.i64("media_count", item.media_count);
  w.close();
}

void append_json(std::string& out, const MediaWithTags& item) {
  json::ObjectWriter w(out);
  write_members(w, item.media);
  append_json(w.member("tags"), item.tags);
  w.close();
}

void append_json(std::string& out, const VaultSnapshot& snapshot) {
  json::ObjectWriter w(out);
  append_json(w.member("categories"), snapshot.categories);
  append_json(w.member("albums"), snapshot.albums);
  append_json(w.member("tags"), snapshot.tags);
  append_json(w.member("media"), snapshot.media);
  append_json(w.member("media_tags"), snapshot.media_tags);
  append_json(w.member("audit_log"), snapshot.audit_log);
  w.close();
}

std::expected<CategoryRow, json::ReadError> read_category_row(std::string_view text) {
  return json::read(text, kCategoryRowJson);
}
std::expected<AlbumRow, json::ReadError> read_album_row(std::string_view text) {
  return json::read(text, kAlbumRowJson);
}
std::expected<TagRow, json::ReadError> read_tag_row(std::string_view text) { return json::read(text, kTagRowJson); }
std::expected<MediaRow, json::ReadError> read_media_row(std::string_view text) {
  return json::read(text, kMediaRowJson);
}
std::expected<MediaTagRow, json::ReadError> read_media_tag_row(std::string_view text) {
  return json::read(text, kMediaTagRowJson);
}
std::expected<AuditLogRow, json::ReadError> read_audit_log_row(std::string_view text) {
  return json::read(text, kAuditLogRowJson);
}
std::expected<VaultSnapshot, json::ReadError> read_vault_snapshot(std::string_view text) {
  return json::read(text, kVaultSnapshotJson);
}

}  // namespace ferrolanth
