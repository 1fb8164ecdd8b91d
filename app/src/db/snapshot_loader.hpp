// db/snapshot_loader.hpp
// Fills a new catalogue database from the plaintext of a snapshot. The JSON VaultSnapshot is read
// with the strict reader and its rows are inserted table by table (categories, albums, tags,
// media, media_tags, audit_log), each list in its own order, inside one transaction. The outcome
// is that of reading the whole document first and inserting afterwards: a refusal of the reader
// outranks a failed INSERT, the first failed INSERT is the answer, and nothing is inserted after
// it (the rows before it stay).
//
// A document whose lists come in table order (as saves write them) is never held whole: its rows
// go from the reader to the inserts in small batches. By default the reader runs on a thread of
// its own while the calling thread inserts, so that reading and inserting overlap.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace ferrolanth {

enum class LoadThreads : std::uint8_t {
  Two,  // the document is read on a thread of its own; one thread only if none can be started
  One,  // the document is read on the calling thread
};

// Inserts the rows of `document` into `db`, a new catalogue database without rows, with their
// stored ids. `db` is used on the calling thread only. Errors: the JSON reader's message with its
// position, or the database's message for the first INSERT that fails. After a failure `db` may
// hold some rows and is to be discarded.
[[nodiscard]] std::expected<void, std::string> insert_snapshot(Database& db, std::string_view document,
                                                               LoadThreads threads = LoadThreads::Two);

}  // namespace ferrolanth
