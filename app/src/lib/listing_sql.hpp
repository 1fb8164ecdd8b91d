// lib/listing_sql.hpp
// The SQL of the media listings: which media a listing answers, in which order, and the statements
// that read them. Every statement here only reads, and keeps its compiled form on the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/try.hpp"
#include "db/database.hpp"
#include "db/records.hpp"
#include "lib/command_result.hpp"
#include "lib/media_listing.hpp"

namespace ferrolanth {

// A listing's rows: the media not in the trash that `where` selects, newest import first.
struct ListingQuery {
  std::string_view where;  // after "WHERE"; binds ?1 when the listing has a parameter
  bool recent = false;     // "recent": the 60 newest only
};

inline constexpr ListingQuery kCategoryListing{"category_id = ?1 AND deleted_at IS NULL"};

// The listing of one of the views ("recent", "photos", "videos", "favorites"), none for another word.
[[nodiscard]] std::optional<ListingQuery> filter_listing(std::string_view filter);

// "SELECT <media columns>, rowid FROM media WHERE ... ORDER BY imported_at DESC, rowid DESC
// [LIMIT 60]". Media imported in the same second come in the order of their rowids, newest first,
// which is the order the listing indexes give them in: the tie-break costs no sorting.
[[nodiscard]] std::string rows_sql(const ListingQuery& listing);

// The number of media the listing answers, or `cap` when it answers more; none when the count
// cannot be read. Counting stops at the cap, since only small counts decide anything.
[[nodiscard]] std::optional<std::int64_t> listed_up_to(Database& db, const ListingQuery& listing,
                                                       std::span<const Param> params, std::int64_t cap);

// Runs a kept query and hands each row to `each(row)`; false as soon as the query fails or `each`
// gives up by answering false (for readings that have an answer only for clean data).
template <class Each>
bool each_row(Database& db, std::string_view sql, std::span<const Param> params, Each&& each) {
  auto rows = db.query(sql, params, StatementReuse::Keep);
  if (!rows) return false;
  while (true) {
    auto more = rows->next();
    if (!more) return false;
    if (!*more) return true;
    if (!each(std::as_const(*rows))) return false;
  }
}

// Steps through the listing's rows and hands each media with its rowid to `each(row, rowid)`
// (which answers a CommandResult); the first failure ends it. The row's views stay valid while
// other statements run, until the query steps again.
template <class Each>
CommandResult<void> each_listed_row(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                    Each&& each) {
  auto rows = TRY(db.query(rows_sql(listing), params, StatementReuse::Keep));
  while (TRY(rows.next())) {
    const MediaRowView row = TRY(read_media_row_view(rows));
    TRY(each(row, TRY(rows.i64(kMediaColumnCount))));
  }
  return {};
}

}  // namespace ferrolanth
