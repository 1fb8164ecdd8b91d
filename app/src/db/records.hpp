// db/records.hpp
// The catalogue's records: one per table row (CategoryRow, AlbumRow, TagRow, MediaRow,
// MediaTagRow, AuditLogRow), two list items of the listings (CategoryWithCount, MediaWithTags) and
// the snapshot of all six tables (VaultSnapshot), with their JSON forms.
//
// Writing: append_json appends one compact JSON object, the fields in declaration order under
// their own names, a none written as null, no white space; it cannot fail.
// Reading (the snapshot only): the row records and VaultSnapshot read from their JSON object or
// array form under the strict reader's rules (json/reader.hpp). A field absent from an object
// gives none for an optional field, MediaRow's `rating` 0 and `mime` default_mime(); any other
// absent field is refused. MediaRow's array form may end after `kind`, `name` or `rating` (those
// take their defaults), though it then still fails at `object_path`. Values are taken unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/media_row.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ferrolanth {

struct CategoryRow {
  std::string id;
  std::optional<std::string> parent_id;  // none for a top-level category
  std::string name;
  std::string confidentiality;  // "NORMAL", "PRIVATE", "PROTECTED" or "ULTRA_PRIVATE"
  std::int64_t created_at = 0;
  friend bool operator==(const CategoryRow&, const CategoryRow&) = default;
};

struct AlbumRow {
  std::string id;
  std::string category_id;
  std::string name;
  std::int64_t created_at = 0;
  friend bool operator==(const AlbumRow&, const AlbumRow&) = default;
};

struct TagRow {
  std::string id;
  std::string name;
  friend bool operator==(const TagRow&, const TagRow&) = default;
};

struct MediaTagRow {
  std::string media_id;
  std::string tag_id;
  friend bool operator==(const MediaTagRow&, const MediaTagRow&) = default;
};

struct AuditLogRow {
  std::int64_t id = 0;
  std::int64_t ts = 0;
  std::string event;
  std::optional<std::string> detail;
  friend bool operator==(const AuditLogRow&, const AuditLogRow&) = default;
};

// A category with the number of its media not in the trash; written as the five fields of
// CategoryRow followed by `media_count`.
struct CategoryWithCount {
  CategoryRow category;
  std::int64_t media_count = 0;
  friend bool operator==(const CategoryWithCount&, const CategoryWithCount&) = default;
};

// A media with its tags; written as the fourteen fields of MediaRow followed by `tags`, an array
// of TagRow objects ([] without tags).
struct MediaWithTags {
  MediaRow media;
  std::vector<TagRow> tags;
  friend bool operator==(const MediaWithTags&, const MediaWithTags&) = default;
};

// Every row of the six tables.
struct VaultSnapshot {
  std::vector<CategoryRow> categories;
  std::vector<AlbumRow> albums;
  std::vector<TagRow> tags;
  std::vector<MediaRow> media;
  std::vector<MediaTagRow> media_tags;
  std::vector<AuditLogRow> audit_log;
  friend bool operator==(const VaultSnapshot&, const VaultSnapshot&) = default;
};

// The fourteen members of a media row, for the writers of records that begin with them.
void write_media_members(json::ObjectWriter& w, const MediaRowView& row);

// One TagRow object from its two texts.
void append_tag_json(std::string& out, std::string_view id, std::string_view name,
                     json::Charset charset = json::Charset::Utf8);

// The first part of a MediaWithTags object: its opening brace, the media's members and the key
// of "tags"; append_tags_json completes it.
void append_media_head_json(std::string& out, const MediaRowView& media, json::Charset charset = json::Charset::Utf8);

// The rest of a MediaWithTags object after append_media_head_json: the array of every element of
// `tags` (anything with texts `id` and `name`), in their order, and the closing brace.
template <class Tags>
void append_tags_json(std::string& out, const Tags& tags, json::Charset charset = json::Charset::Utf8) {
  out.push_back('[');
  bool first = true;
  for (const auto& tag : tags) {
    if (!std::exchange(first, false)) out.push_back(',');
    append_tag_json(out, tag.id, tag.name, charset);
  }
  out.append("]}");
}

// A MediaWithTags object: the media's members, then "tags" with every element of `tags`, in their
// order. append_json of a MediaWithTags writes through it.
template <class Tags>
void append_media_with_tags_json(std::string& out, const MediaRowView& media, const Tags& tags,
                                 json::Charset charset = json::Charset::Utf8) {
  append_media_head_json(out, media, charset);
  append_tags_json(out, tags, charset);
}

void append_json(std::string& out, const CategoryRow& row);
void append_json(std::string& out, const AlbumRow& row);
void append_json(std::string& out, const TagRow& row);
void append_json(std::string& out, const MediaRow& row);
void append_json(std::string& out, const MediaTagRow& row);
void append_json(std::string& out, const AuditLogRow& row);
void append_json(std::string& out, const CategoryWithCount& item);
void append_json(std::string& out, const MediaWithTags& item);
void append_json(std::string& out, const VaultSnapshot& snapshot);

// A JSON array of records, [] when empty.
template <class T>
void append_json(std::string& out, const std::vector<T>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json(out, items[i]);
  }
  out.push_back(']');
}

// The JSON array of the items written in ASCII (json/writer.hpp), as the media listings answer.
std::string to_ascii_json(const std::vector<MediaWithTags>& items);

// The JSON text of one record or list.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// How each record is read.
inline constexpr auto kCategoryRowJson = json::record<CategoryRow>(
    "CategoryRow", json::text<&CategoryRow::id>("id"), json::optional_text<&CategoryRow::parent_id>("parent_id"),
    json::text<&CategoryRow::name>("name"), json::text<&CategoryRow::confidentiality>("confidentiality"),
    json::i64<&CategoryRow::created_at>("created_at"));

inline constexpr auto kAlbumRowJson = json::record<AlbumRow>(
    "AlbumRow", json::text<&AlbumRow::id>("id"), json::text<&AlbumRow::category_id>("category_id"),
    json::text<&AlbumRow::name>("name"), json::i64<&AlbumRow::created_at>("created_at"));

inline constexpr auto kTagRowJson =
    json::record<TagRow>("TagRow", json::text<&TagRow::id>("id"), json::text<&TagRow::name>("name"));

namespace records_detail {
// The reader's field for the media member M, by the member's type.
template <auto M>
constexpr auto media_json_field(std::string_view key) {
  using Value = std::remove_cvref_t<decltype(std::declval<MediaRow&>().*M)>;
  if constexpr (std::is_same_v<Value, std::string>) {
    return json::text<M>(key);
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    return json::optional_text<M>(key);
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return json::i64<M>(key);
  } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
    return json::optional_i64<M>(key);
  } else {
    static_assert(std::is_same_v<Value, bool>, "a media column is a text, an i64 or a boolean, maybe optional");
    return json::boolean<M>(key);
  }
}

template <std::size_t I>
constexpr auto media_json_field() {
  constexpr auto column = std::get<I>(kMediaColumnsOf<MediaRow>);
  const auto field = media_json_field<column.member>(column.name);
  return column.defaulted ? field.defaulted() : field;
}
}  // namespace records_detail

inline constexpr auto kMediaRowJson = []<std::size_t... I>(std::index_sequence<I...>) {
  return json::record<MediaRow>("MediaRow", records_detail::media_json_field<I>()...);
}(std::make_index_sequence<kMediaColumnCount>{});

inline constexpr auto kMediaTagRowJson = json::record<MediaTagRow>(
    "MediaTagRow", json::text<&MediaTagRow::media_id>("media_id"), json::text<&MediaTagRow::tag_id>("tag_id"));

inline constexpr auto kAuditLogRowJson = json::record<AuditLogRow>(
    "AuditLogRow", json::i64<&AuditLogRow::id>("id"), json::i64<&AuditLogRow::ts>("ts"),
    json::text<&AuditLogRow::event>("event"), json::optional_text<&AuditLogRow::detail>("detail"));

inline constexpr auto kVaultSnapshotJson = json::record<VaultSnapshot>(
    "VaultSnapshot", json::list<&VaultSnapshot::categories>("categories", kCategoryRowJson),
    json::list<&VaultSnapshot::albums>("albums", kAlbumRowJson), json::list<&VaultSnapshot::tags>("tags", kTagRowJson),
    json::list<&VaultSnapshot::media>("media", kMediaRowJson),
    json::list<&VaultSnapshot::media_tags>("media_tags", kMediaTagRowJson),
    json::list<&VaultSnapshot::audit_log>("audit_log", kAuditLogRowJson));

// The six row readers and the snapshot reader: one JSON document holding one record. The error
// is the reader's message with its position.
[[nodiscard]] std::expected<CategoryRow, json::ReadError> read_category_row(std::string_view text);
[[nodiscard]] std::expected<AlbumRow, json::ReadError> read_album_row(std::string_view text);
[[nodiscard]] std::expected<TagRow, json::ReadError> read_tag_row(std::string_view text);
[[nodiscard]] std::expected<MediaRow, json::ReadError> read_media_row(std::string_view text);
[[nodiscard]] std::expected<MediaTagRow, json::ReadError> read_media_tag_row(std::string_view text);
[[nodiscard]] std::expected<AuditLogRow, json::ReadError> read_audit_log_row(std::string_view text);
[[nodiscard]] std::expected<VaultSnapshot, json::ReadError> read_vault_snapshot(std::string_view text);

}  // namespace ferrolanth
