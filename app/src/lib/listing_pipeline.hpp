// lib/listing_pipeline.hpp
// A large listing read on a thread of its own while the calling thread writes the answer, so that
// SQLite's stepping and the writing overlap. The reading thread alone uses the connection (and,
// through SQLite's hooks, what is kept beside it) until it ends; the calling thread only writes
// what it is handed, copied out of the database's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/batch_pipe.hpp"
#include "db/records.hpp"
#include "lib/command_result.hpp"
#include "lib/listing_tags.hpp"
#include "lib/text_arena.hpp"

namespace ferrolanth {

namespace listing_pipeline {
// Rows travel in small batches, so that the writer starts soon.
inline constexpr std::size_t kRowsPerHandover = 256;
inline constexpr std::size_t kBatchesInFlight = 8;

inline std::string_view kept_text(TextArena& texts, std::string_view text) { return texts.keep(text); }
inline std::optional<std::string_view> kept_text(TextArena& texts, std::optional<std::string_view> text) {
  return texts.keep_optional(text);
}
template <class Value>
Value kept_text(TextArena&, Value value) {
  return value;  // a number
}

inline MediaRowView kept_row(TextArena& texts, const MediaRowView& row) {
  MediaRowView kept = row;
  for_each_media_column(kept, [&](std::string_view, auto& value) { value = kept_text(texts, value); });
  return kept;
}

// Media with their tags, copied out of the database's rows so that they outlive the
// steps of the query: what the reading thread hands to the writing one. clear() keeps the storage.
class ListedBatch {
 public:
  void add(const MediaRowView& row, std::span<const TagView> tags) {
    rows_.push_back(kept_row(texts_, row));
    for (const TagView& tag : tags) tags_.push_back(TagView{texts_.keep(tag.id), texts_.keep(tag.name)});
    ends_.push_back(tags_.size());
  }
  std::size_t size() const { return rows_.size(); }

  template <class Write>
  void write_to(Write& write) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      write(rows_[i], std::span<const TagView>(tags_).subspan(start, ends_[i] - start));
      start = ends_[i];
    }
  }

  void clear() {
    texts_.clear();
    rows_.clear();
    tags_.clear();
    ends_.clear();
  }

 private:
  TextArena texts_;
  std::vector<MediaRowView> rows_;
  std::vector<TagView> tags_;
  std::vector<std::size_t> ends_;  // where each row's tags end in tags_
};
}  // namespace listing_pipeline

// Runs `read(emit)` on a thread of its own, which alone uses the connection until it ends, while
// the calling thread hands what it emits to `write`, batch by batch, in order; on the calling
// thread alone when no thread can be started. Answers what `read` answers. Not meant to throw: an
// exception here ends the process rather than leave one side waiting for the other forever.
template <class Read, class Write>
CommandResult<void> read_beside_writing(Read& read, Write& write) noexcept {
  using namespace listing_pipeline;
  BatchPipe<ListedBatch> pipe(kBatchesInFlight);
  CommandResult<void> outcome;
  std::thread reader;
  try {
    reader = std::thread([&] {
      std::unique_ptr<ListedBatch> batch = pipe.take();
      outcome = read([&](const MediaRowView& row, std::span<const TagView> tags) {
        batch->add(row, tags);
        if (batch->size() < kRowsPerHandover) return;
        pipe.send(std::move(batch));
        batch = pipe.take();
        batch->clear();
      });
      pipe.send(std::move(batch));
      pipe.close();
    });
  } catch (const std::system_error&) {
    return read(write);
  }
  while (std::unique_ptr<ListedBatch> batch = pipe.receive()) {
    batch->write_to(write);
    pipe.give_back(std::move(batch));
  }
  reader.join();
  return outcome;
}

}  // namespace ferrolanth
