// db/media_row_sql.hpp
// Reading a query's columns into record members, and the media table's reads and insert, which
// follow the media row's description (db/media_row.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/try.hpp"
#include "db/database.hpp"
#include "db/media_row.hpp"

namespace ferrolanth {

// Column `column` of the query's current row into `into`, under the query's conversions (a
// column of another storage type fails with its message). An owned text keeps its storage and is
// overwritten; a view points into the query's row and lasts until the query steps.
inline std::expected<void, std::string> read_column(const Query& q, int column, std::string& into) {
  into.assign(TRY(q.text_view(column)));
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column, std::optional<std::string>& into) {
  const std::optional<std::string_view> value = TRY(q.optional_text_view(column));
  if (!value) {
    into.reset();
  } else if (into) {
    into->assign(*value);
  } else {
    into.emplace(*value);
  }
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column, std::string_view& into) {
  into = TRY(q.text_view(column));
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column,
                                                    std::optional<std::string_view>& into) {
  into = TRY(q.optional_text_view(column));
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column, std::int64_t& into) {
  into = TRY(q.i64(column));
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column, std::optional<std::int64_t>& into) {
  into = TRY(q.optional_i64(column));
  return {};
}
inline std::expected<void, std::string> read_column(const Query& q, int column, bool& into) {
  into = TRY(q.boolean(column));
  return {};
}

// The current row of a query that selected kMediaColumns first into `row` (a MediaRow or a
// MediaRowView), stopping at the first column that fails.
template <class Row>
std::expected<void, std::string> read_media_columns(const Query& q, Row& row) {
  std::expected<void, std::string> read;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (static_cast<bool>(read = read_column(q, static_cast<int>(I), media_member<I>(row))) && ...);
  }(std::make_index_sequence<kMediaColumnCount>{});
  return read;
}

namespace media_row_sql_detail {
constexpr std::string_view kInsertHead = "INSERT INTO media (";
constexpr std::string_view kInsertValues = ") VALUES (";
constexpr std::size_t insert_length() {
  std::size_t length = kInsertHead.size() + kMediaColumns.size() + kInsertValues.size() + 1;
  for (int i = 1; i <= kMediaColumnCount; ++i) length += (i < 10 ? 2 : 3) + (i > 1 ? 1 : 0);
  return length;
}
inline constexpr auto kInsert = [] {
  std::array<char, insert_length()> text{};
  std::size_t at = 0;
  const auto put = [&](std::string_view part) {
    for (char c : part) text[at++] = c;
  };
  put(kInsertHead);
  put(kMediaColumns);
  put(kInsertValues);
  for (int i = 1; i <= kMediaColumnCount; ++i) {
    if (i > 1) put(",");
    put("?");
    if (i >= 10) text[at++] = static_cast<char>('0' + i / 10);
    text[at++] = static_cast<char>('0' + i % 10);
  }
  put(")");
  return text;
}();
}  // namespace media_row_sql_detail

// "INSERT INTO media (id, ...) VALUES (?1,...,?14)": every column, bound by media_params.
inline constexpr std::string_view kMediaInsertSql(media_row_sql_detail::kInsert.data(),
                                                  media_row_sql_detail::kInsert.size());

// The parameters of kMediaInsertSql for `row` (a MediaRow or a MediaRowView), which must outlive
// their use.
template <class Row>
std::array<Param, kMediaColumnCount> media_params(const Row& row) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Param, kMediaColumnCount>{Param(media_member<I>(row))...};
  }(std::make_index_sequence<kMediaColumnCount>{});
}

}  // namespace ferrolanth
