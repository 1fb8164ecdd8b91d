/*
 * Writes each catalogue record as one compact JSON object and reads the row records and the
 * snapshot back through the reader descriptions in records.hpp. A media row is walked column by
 * column through its description as a MediaRowView, and each member is written by the write_member
 * overload that matches its type. A MediaWithTags object is written in two steps:
 * append_media_head_json leaves the object open after the "tags" key, and append_tags_json appends
 * the array and the closing brace.
 */
#include "db/records.hpp"

#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// The members of a row, shared by the row and the list item that extends it.
void write_members(json::ObjectWriter& w, const CategoryRow& row) {
  // Shared by CategoryRow and CategoryWithCount, so a category list item has the same five keys
  // with media_count after them.
  w.text("id", row.id).optional_text("parent_id", row.parent_id).text("name", row.name);
  w.text("confidentiality", row.confidentiality).i64("created_at", row.created_at);
}

// Turns an owned member into the type of the matching MediaRowView member. The two overloads that
// are not templates win for texts, and numbers and booleans pass through the template unchanged.
std::string_view view_of(const std::string& text) { return text; }
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}
template <class Value>
Value view_of(const Value& value) {
  return value;
}

// The reverse of view_of: makes owned copies of viewed texts for MediaRow.
std::string copy_of(std::string_view text) { return std::string(text); }
std::optional<std::string> copy_of(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}
template <class Value>
Value copy_of(const Value& value) {
  return value;
}

// A media member under its column's name, by the member's type.
void write_member(json::ObjectWriter& w, std::string_view key, std::string_view value) { w.text(key, value); }
void write_member(json::ObjectWriter& w, std::string_view key, const std::optional<std::string_view>& value) {
  w.optional_text(key, value);
}
void write_member(json::ObjectWriter& w, std::string_view key, std::int64_t value) { w.i64(key, value); }
void write_member(json::ObjectWriter& w, std::string_view key, const std::optional<std::int64_t>& value) {
  w.optional_i64(key, value);
}
// A bool member matches this overload exactly, so it is written as a boolean and not as an i64.
void write_member(json::ObjectWriter& w, std::string_view key, bool value) { w.boolean(key, value); }

}  // namespace

// Column i of the view is paired with column i of `row`, because both rows share one description
// order; the views point into `row`, which must outlive this view.
MediaRowView::MediaRowView(const MediaRow& row) {
  for_each_media_index([&](auto i) { media_member<i>(*this) = view_of(media_member<i>(row)); });
}

MediaRow MediaRowView::to_row() const {
  MediaRow row;
  // Every member is overwritten, so the row's defaults, such as default_mime() for `mime`, never
  // survive into the result.
  for_each_media_index([&](auto i) { media_member<i>(row) = copy_of(media_member<i>(*this)); });
  return row;
}

void write_media_members(json::ObjectWriter& w, const MediaRowView& row) {
  // The keys come out in the description's column order, so the JSON order follows that order.
  for_each_media_column(row, [&](std::string_view key, const auto& value) { write_member(w, key, value); });
}

void append_media_head_json(std::string& out, const MediaRowView& media, json::Charset charset) {
  json::ObjectWriter w(out, charset);
  write_media_members(w, media);
  // There is no close here; append_tags_json appends the "]}" that completes this object.
  w.member("tags");
}

void append_tag_json(std::string& out, std::string_view id, std::string_view name, json::Charset charset) {
  json::ObjectWriter w(out, charset);
  w.text("id", id).text("name", name);
  w.close();
}

// Returns an owned copy of kDefaultMime; MediaRow's `mime` starts with this value.
std::string default_mime() { return std::string(kDefaultMime); }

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

// Goes through the same helper as the listings' tags, so a tag is written the same way in both
// places.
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
    // A comma is added only once `out` holds more than the opening "[". An empty list therefore
    // gives "[]".
    if (out.size() > 1) out.push_back(',');
    append_media_with_tags_json(out, MediaRowView(item.media), item.tags, json::Charset::Ascii);
  }
  out.push_back(']');
  return out;
}

void append_json(std::string& out, const VaultSnapshot& snapshot) {
  json::ObjectWriter w(out);
  // The keys are written in the same order as VaultSnapshot's members, and each value is written
  // by the vector overload as an array.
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
// Fields that the description marks as defaulted (name, rating, mime) may be missing and keep
// MediaRow's defaults.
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
