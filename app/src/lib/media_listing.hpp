// lib/media_listing.hpp
// Reading media rows and their tags out of the catalogue, as every media listing does.
#pragma once

#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "db/records.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

// A listing of at least this many media is read by a thread of its own while the calling thread
// writes the answer; a smaller one on the calling thread alone, where waking a second thread
// costs more than it saves.
inline constexpr std::int64_t kListingRowsForTwoThreads = 4096;

// The current row of a query that selected kMediaColumns first. A column of another storage type
// or a NULL where none is allowed is the database's read error.
[[nodiscard]] CommandResult<MediaRow> read_media_row(const Query& row);

// The same, as views of the row's values: valid until the query steps again or goes.
[[nodiscard]] CommandResult<MediaRowView> read_media_row_view(const Query& row);

// Every row of a query that selected a tag's id and name, in the query's order.
[[nodiscard]] CommandResult<std::vector<TagRow>> read_tag_rows(Query& rows);

// The tags linked to one media, by name in byte order. Links whose tag no longer exists are left
// out by the join. Runs one statement of its own (it may run while a listing is open).
[[nodiscard]] CommandResult<std::vector<TagRow>> tags_for_media(Database& db, std::string_view media_id);

}  // namespace ferrolanth
