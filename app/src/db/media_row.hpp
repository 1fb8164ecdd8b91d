// db/media_row.hpp
// A media row (MediaRow, which owns its texts, and MediaRowView, views of texts kept elsewhere)
// and the one description of its columns: each column's name and the member that holds it, in the
// media table's order. A member's type gives its column's kind: a text, an optional text (NULL),
// an i64, an optional i64, or a boolean (0 or 1).
//
// The SELECTs and the INSERT (db/media_row_sql.hpp), the JSON writer and reader (db/records.hpp)
// and the listings' copies of a row all walk this description, so a new column is added here, in
// both row types and in the schema (db/database.cpp), and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ferrolanth {

// "application/octet-stream": a media's `mime` when a snapshot leaves it out, and the column's
// default in the database.
inline constexpr std::string_view kDefaultMime = "application/octet-stream";
std::string default_mime();

struct MediaRow {
  std::string id;
  std::string category_id;
  std::optional<std::string> album_id;
  std::string kind;  // "photo" or "video"
  std::optional<std::string> name;
  std::int64_t rating = 0;
  std::string mime = default_mime();
  std::string object_path;                    // under "objects"
  std::optional<std::string> thumbnail_path;  // under "thumbnails"; none without thumbnail
  std::string original_hash;                  // SHA-256, lowercase hex
  std::int64_t size_bytes = 0;
  bool favorite = false;
  std::int64_t imported_at = 0;
  std::optional<std::int64_t> deleted_at;  // none while not in the trash
  friend bool operator==(const MediaRow&, const MediaRow&) = default;
};

// A media row's fields as views of texts that the caller keeps alive, e.g. the values of a query's
// current row; written exactly as the MediaRow it stands for.
struct MediaRowView {
  std::string_view id;
  std::string_view category_id;
  std::optional<std::string_view> album_id;
  std::string_view kind;
  std::optional<std::string_view> name;
  std::int64_t rating = 0;
  std::string_view mime;
  std::string_view object_path;
  std::optional<std::string_view> thumbnail_path;
  std::string_view original_hash;
  std::int64_t size_bytes = 0;
  bool favorite = false;
  std::int64_t imported_at = 0;
  std::optional<std::int64_t> deleted_at;

  MediaRowView() = default;
  explicit MediaRowView(const MediaRow& row);
  MediaRow to_row() const;
};

// One column: its name and the member of `Row` that holds it. `defaulted`: a snapshot may leave it
// out (an older writer did not know it); the reader then keeps the row's default value.
template <class Row, class Value>
struct MediaColumn {
  std::string_view name;
  Value Row::*member;
  bool defaulted = false;
};

template <class Row, class Value>
constexpr MediaColumn<Row, Value> media_column(std::string_view name, Value Row::*member, bool defaulted = false) {
  return {name, member, defaulted};
}

// The description, for either row type.
template <class Row>
inline constexpr auto kMediaColumnsOf = std::tuple{
    media_column("id", &Row::id),
    media_column("category_id", &Row::category_id),
    media_column("album_id", &Row::album_id),
    media_column("kind", &Row::kind),
    media_column("name", &Row::name, true),
    media_column("rating", &Row::rating, true),
    media_column("mime", &Row::mime, true),
    media_column("object_path", &Row::object_path),
    media_column("thumbnail_path", &Row::thumbnail_path),
    media_column("original_hash", &Row::original_hash),
    media_column("size_bytes", &Row::size_bytes),
    media_column("favorite", &Row::favorite),
    media_column("imported_at", &Row::imported_at),
    media_column("deleted_at", &Row::deleted_at),
};

inline constexpr int kMediaColumnCount = static_cast<int>(std::tuple_size_v<decltype(kMediaColumnsOf<MediaRow>)>);

// Column I of `row` (a MediaRow or a MediaRowView, const or not).
template <std::size_t I, class Row>
constexpr auto& media_member(Row& row) {
  return row.*std::get<I>(kMediaColumnsOf<std::remove_const_t<Row>>).member;
}

// f(std::integral_constant<std::size_t, I>{}) for each column in order: for walks that pair the
// columns of two rows.
template <class F>
constexpr void for_each_media_index(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kMediaColumnCount>{});
}

// f(name, member) for each column of `row` in order.
template <class Row, class F>
constexpr void for_each_media_column(Row& row, F&& f) {
  for_each_media_index([&](auto i) {
    f(std::get<i>(kMediaColumnsOf<std::remove_const_t<Row>>).name, media_member<i>(row));
  });
}

// The names in order, and as the column list of a query ("id, category_id, ...").
inline constexpr std::array<std::string_view, kMediaColumnCount> kMediaColumnNames = [] {
  std::array<std::string_view, kMediaColumnCount> names{};
  for_each_media_index([&](auto i) { names[i] = std::get<i>(kMediaColumnsOf<MediaRow>).name; });
  return names;
}();

namespace media_row_detail {
constexpr std::size_t column_list_length() {
  std::size_t length = 0;
  for (std::string_view name : kMediaColumnNames) length += name.size() + 2;
  return length - 2;
}
inline constexpr auto kColumnList = [] {
  std::array<char, column_list_length()> text{};
  std::size_t at = 0;
  for (std::string_view name : kMediaColumnNames) {
    if (at > 0) {
      text[at++] = ',';
      text[at++] = ' ';
    }
    for (char c : name) text[at++] = c;
  }
  return text;
}();
}  // namespace media_row_detail

inline constexpr std::string_view kMediaColumns(media_row_detail::kColumnList.data(),
                                                media_row_detail::kColumnList.size());

}  // namespace ferrolanth
