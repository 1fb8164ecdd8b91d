#include "lib/listing_sql.hpp"

#include <algorithm>
#include <vector>

namespace ferrolanth {
namespace {

std::string listing_sql(std::string_view columns, const ListingQuery& listing) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += " FROM media WHERE ";
  sql += listing.where;
  sql += " ORDER BY imported_at DESC, rowid DESC";
  if (listing.recent) sql += " LIMIT 60";
  return sql;
}

// The first column of the one row of a kept query, as an optional integer.
std::optional<std::optional<std::int64_t>> single_value(Database& db, std::string_view sql,
                                                        std::span<const Param> params) {
  std::optional<std::optional<std::int64_t>> value;
  const bool read = each_row(db, sql, params, [&](const Query& row) {
    auto number = row.optional_i64(0);
    if (number) value = *number;
    return number.has_value();
  });
  if (!read) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ListingQuery> filter_listing(std::string_view filter) {
  if (filter == "recent") return ListingQuery{"deleted_at IS NULL", true};
  if (filter == "photos") return ListingQuery{"deleted_at IS NULL AND kind = 'photo'"};
  if (filter == "videos") return ListingQuery{"deleted_at IS NULL AND kind = 'video'"};
  if (filter == "favorites") return ListingQuery{"deleted_at IS NULL AND favorite = 1"};
  return std::nullopt;
}

// The media's columns, and the rowid after them that finds its tags in the index of links.
std::string rows_sql(const ListingQuery& listing) {
  return listing_sql(std::string(kMediaColumns) + ", rowid", listing);
}

std::optional<std::int64_t> listed_up_to(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                         std::int64_t cap) {
  if (listing.recent) return std::min<std::int64_t>(cap, 60);
  // The cap binds to the next free parameter after the listing's own.
  const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM media WHERE " + std::string(listing.where) + " LIMIT ?)";
  std::vector<Param> with_cap(params.begin(), params.end());
  with_cap.emplace_back(cap);
  const auto listed = single_value(db, sql, with_cap);
  if (!listed || !*listed) return std::nullopt;
  return **listed;
}

}  // namespace ferrolanth
