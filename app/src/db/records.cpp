#include "db/records.hpp"

#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// The members of a row, shared by the row and the list item that extends it.
void write_members(json::ObjectWriter& w, const CategoryRow& row) {
  w.text("id", row.id).optional_text("parent_id", row.parent_id).text("name", row.name);
  w.text("confidentiality", row.confidentiality).i64("created_at", row.created_at);
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::optional<std::string> copy_of(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

MediaRowView::MediaRowView(const MediaRow& row)
    : id(row.id),
      category_id(row.category_id),
      album_id(view_of(row.album_id)),
      kind(row.kind),
      name(view_of(row.name)),
      rating(row.rating),
      mime(row.mime),
      object_path(row.object_path),
      thumbnail_path(view_of(row.thumbnail_path)),
      original_hash(row.original_hash),
      size_bytes(row.size_bytes),
      favorite(row.favorite),
      imported_at(row.imported_at),
      deleted_at(row.deleted_at) {}

MediaRow MediaRowView::to_row() const {
  MediaRow row;
  row.id = id;
  row.category_id = category_id;
  row.album_id = copy_of(album_id);
  row.kind = kind;
  row.name = copy_of(name);
  row.rating = rating;
  row.mime = mime;
  row.object_path = object_path;
  row.thumbnail_path = copy_of(thumbnail_path);
  row.original_hash = original_hash;
  row.size_bytes = size_bytes;
  row.favorite = favorite;
  row.imported_at = imported_at;
  row.deleted_at = deleted_at;
  return row;
}

void write_media_members(json::ObjectWriter& w, const MediaRowView& row) {
  w.text("id", row.id).text("category_id", row.category_id).optional_text("album_id", row.album_id);
  w.text("kind", row.kind).optional_text("name", row.name).i64("rating", row.rating).text("mime", row.mime);
  w.text("object_path", row.object_path).optional_text("thumbnail_path", row.thumbnail_path);
  w.text("original_hash", row.original_hash).i64("size_bytes", row.size_bytes).boolean("favorite", row.favorite);
  w.i64("imported_at", row.imported_at).optional_i64("deleted_at", row.deleted_at);
}

void append_media_head_json(std::string& out, const MediaRowView& media, json::Charset charset) {
  json::ObjectWriter w(out, charset);
  write_media_members(w, media);
  w.member("tags");
}

void append_tag_json(std::string& out, std::string_view id, std::string_view name, json::Charset charset) {
  json::ObjectWriter w(out, charset);
  w.text("id", id).text("name", name);
  w.close();
}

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

void append_json(std::string& out, const TagRow& row) { append_tag_json(out, row.id, row.name); }

void append_json(std::string& out, const MediaRow& row) {
  json::ObjectWriter w(out);
  write_media_members(w, MediaRowView(row));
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
  append_media_with_tags_json(out, MediaRowView(item.media), item.tags);
}

std::string to_ascii_json(const std::vector<MediaWithTags>& items) {
  std::string out = "[";
  for (const MediaWithTags& item : items) {
    if (out.size() > 1) out.push_back(',');
    append_media_with_tags_json(out, MediaRowView(item.media), item.tags, json::Charset::Ascii);
  }
  out.push_back(']');
  return out;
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
