// The media listings: one category's media, and the quick views over the whole collection.
//
// A listing steps through the rows of its query and hands each media, with its tags, to a sink
// that writes the answer (its JSON text, or the list of records). The tags are what
// tags_for_media answers for each media, but they are found without one statement per media: a
// large listing reads the tag table and every link once into memory, and that index stays on the
// connection for the next listings until the tags, the links or the media ids change
// (KeptContent::keep: a rating, say, keeps it); a smaller listing, when no index is kept, reads
// the tag table and seeks the links of its media batch by batch in one statement. That way of reading covers catalogues whose tags and links are valid
// texts, as the program writes them; on anything else (another storage type, invalid UTF-8, a
// failure of its own statements) it gives up and the rest of the listing asks tags_for_media
// media by media, whose answer, error texts included, is the reference. Either way a media's tags
// are settled before the next row that could fail is looked at, as when they are asked right
// after each row.
//
// A listing of many media is read on a thread of its own while the calling thread writes the
// answer, so that SQLite's stepping and the writing overlap.
//
// The JSON answer that the page receives is written from what the connection keeps of each media
// once a listing has read it: its object up to the tags, kept by rowid (KeptContent::rows) until
// its row changes. A later listing then walks only its index for the rowids, and reads the rows of
// the media changed since one by one; a listing most of whose media are not kept, or that meets
// any failure, reads its rows as above instead, which answers errors in the order of its steps.
#include "lib/media_listing.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/batch_pipe.hpp"
#include "common/try.hpp"
#include "db/kept.hpp"
#include "json/writer.hpp"
#include "lib/catalogue_frame.hpp"

namespace ferrolanth {
namespace {

// A listing's rows: the media not in the trash that `where` selects, newest import first.
struct ListingQuery {
  std::string_view where;  // after "WHERE"; binds ?1 when the listing has a parameter
  bool recent = false;     // "recent": the 60 newest only
};

constexpr ListingQuery kCategoryListing{"category_id = ?1 AND deleted_at IS NULL"};

std::optional<ListingQuery> filter_listing(std::string_view filter) {
  if (filter == "recent") return ListingQuery{"deleted_at IS NULL", true};
  if (filter == "photos") return ListingQuery{"deleted_at IS NULL AND kind = 'photo'"};
  if (filter == "videos") return ListingQuery{"deleted_at IS NULL AND kind = 'video'"};
  if (filter == "favorites") return ListingQuery{"deleted_at IS NULL AND favorite = 1"};
  return std::nullopt;
}

// "SELECT <columns> FROM media WHERE ... ORDER BY imported_at DESC, rowid DESC [LIMIT 60]". Media
// imported in the same second come in the order of their rowids, newest first, which is the order
// the listing indexes give them in: the tie-break costs no sorting, and every way of reading a
// listing answers its media in one order.
std::string listing_sql(std::string_view columns, const ListingQuery& listing) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += " FROM media WHERE ";
  sql += listing.where;
  sql += " ORDER BY imported_at DESC, rowid DESC";
  if (listing.recent) sql += " LIMIT 60";
  return sql;
}

// The media's columns, and the rowid after them that finds its tags in a kept LinkIndex.
std::string rows_sql(const ListingQuery& listing) {
  return listing_sql(std::string(kMediaColumns) + ", rowid", listing);
}

// The listing's rowids alone, read from its index without reaching the table.
std::string rowids_sql(const ListingQuery& listing) { return listing_sql("rowid", listing); }

const std::string kOneRowSql = "SELECT " + std::string(kMediaColumns) + " FROM media WHERE rowid = ?1";

constexpr const char* kTagTableSql = "SELECT id, name FROM tags";
constexpr const char* kAllLinksSql = "SELECT media_id, tag_id FROM media_tags ORDER BY media_id";
constexpr const char* kMediaIdsSql = "SELECT id, rowid FROM media ORDER BY id";
constexpr const char* kLinkCountBoundSql = "SELECT max(rowid) FROM media_tags";
// The batch's ids as one JSON array; j.key is an id's place in it.
constexpr const char* kBatchLinksSql =
    "SELECT j.key, mt.tag_id FROM json_each(?1) AS j CROSS JOIN media_tags AS mt ON mt.media_id = j.value";

// Measured on 50,000 media, seeking the links of one listed media costs about as much as reading
// nine links in a scan of them all: a listing of more than a ninth as many media as there are
// links scans them all.
constexpr std::int64_t kLinksPerSeek = 9;
constexpr std::size_t kBatchRows = 8192;
// Beside the writing, rows travel in small batches, so that the writer starts soon.
constexpr std::size_t kRowsPerHandover = 256;
constexpr std::size_t kBatchesInFlight = 8;
// A JSON listing is answered from the kept heads of its media while at most this many of them, or
// at most half, have to be read one by one: a media read alone costs more than a row of the
// listing's own query, and a kept head a fraction of either.
constexpr std::size_t kRowsReadAlone = 64;

struct TagView {
  std::string_view id;
  std::string_view name;
};

// Texts copied out of the database's rows into blocks that never move, so that views of them stay
// valid while more are added; clear() keeps the blocks for the next batch.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (used_ == 0 || text.size() > blocks_[used_ - 1].size - fill_) next_block(text.size());
    char* at = blocks_[used_ - 1].bytes.get() + fill_;
    std::memcpy(at, text.data(), text.size());
    fill_ += text.size();
    return {at, text.size()};
  }
  std::optional<std::string_view> keep_optional(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return keep(*text);
  }
  void clear() {
    used_ = 0;
    fill_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t kBlock = 64 * 1024;

  // Moves on to the next block that holds `at_least` bytes, made when there is none.
  void next_block(std::size_t at_least) {
    while (used_ < blocks_.size() && blocks_[used_].size < at_least) ++used_;
    if (used_ == blocks_.size()) {
      const std::size_t size = std::max(kBlock, at_least);
      blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
    }
    ++used_;
    fill_ = 0;
  }

  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // blocks in use; the last of them is being filled
  std::size_t fill_ = 0;
};

MediaRowView kept_row(TextArena& texts, const MediaRowView& row) {
  MediaRowView kept = row;
  kept.id = texts.keep(row.id);
  kept.category_id = texts.keep(row.category_id);
  kept.album_id = texts.keep_optional(row.album_id);
  kept.kind = texts.keep(row.kind);
  kept.name = texts.keep_optional(row.name);
  kept.mime = texts.keep(row.mime);
  kept.object_path = texts.keep(row.object_path);
  kept.thumbnail_path = texts.keep_optional(row.thumbnail_path);
  kept.original_hash = texts.keep(row.original_hash);
  return kept;
}

// Runs a kept query and hands each row to `each(row)`; false as soon as the query fails or `each`
// gives up by answering false. The quick way of reading tags has an answer only for clean data:
// any failure sends the listing to the reference reading, which answers it.
template <class Each>
bool each_row(Database& db, std::string_view sql, std::span<const Param> params, Each&& each) {
  auto rows = db.query(sql, params, StatementReuse::keep);
  if (!rows) return false;
  while (true) {
    auto more = rows->next();
    if (!more) return false;
    if (!*more) return true;
    if (!each(std::as_const(*rows))) return false;
  }
}

// The tag table in memory: by id, and each tag's place in name order.
class TagTable {
 public:
  static std::optional<TagTable> read(Database& db) {
    TagTable table;
    const bool read = each_row(db, kTagTableSql, {}, [&](const Query& row) {
      auto id = row.text_view(0);
      auto name = row.text_view(1);
      if (!id || !name) return false;
      const TagView tag{table.texts_.keep(*id), table.texts_.keep(*name)};
      table.tags_.push_back(tag);
      return table.by_id_.emplace(tag.id, static_cast<std::uint32_t>(table.tags_.size() - 1)).second;
    });
    if (!read) return std::nullopt;
    // Byte order, as the database compares texts: string_view compares bytes as unsigned.
    std::vector<std::uint32_t> by_name(table.tags_.size());
    for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(),
              [&](std::uint32_t a, std::uint32_t b) { return table.tags_[a].name < table.tags_[b].name; });
    table.rank_.resize(by_name.size());
    for (std::uint32_t r = 0; r < by_name.size(); ++r) table.rank_[by_name[r]] = r;
    return table;
  }

  // The tag whose id is `id`, or none: a link to it falls out of the join.
  std::optional<std::uint32_t> find(std::string_view id) const {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
  }

  void sort_by_name(std::span<std::uint32_t> tags) const {
    std::sort(tags.begin(), tags.end(), [&](std::uint32_t a, std::uint32_t b) { return rank_[a] < rank_[b]; });
  }

  // The views of `tags`, in their order, into `out`.
  void views(std::span<const std::uint32_t> tags, std::vector<TagView>& out) const {
    out.clear();
    for (std::uint32_t tag : tags) out.push_back(tags_[tag]);
  }

 private:
  TextArena texts_;
  std::vector<TagView> tags_;
  std::vector<std::uint32_t> rank_;
  std::unordered_map<std::string_view, std::uint32_t> by_id_;
};

// Every tag and every link in memory, each media's tags found by the media's rowid: one scan of
// the links in media id order and one of the media ids in the same order, merged. Kept on the
// connection, which drops it at the next change of the tags, the links or the media ids.
class LinkIndex {
 public:
  // None when a scan fails or meets a value that the quick reading does not cover, or when the
  // media's rowids are too sparse for a table by rowid.
  static std::shared_ptr<const LinkIndex> read(Database& db, TagTable&& table) {
    auto index = std::make_shared<LinkIndex>();
    index->table_ = std::move(table);
    // The linked media ids, in byte order as the scan gives them, and where each one's tags start.
    TextArena texts;
    std::vector<std::string_view> linked;
    const bool links_read = each_row(db, kAllLinksSql, {}, [&](const Query& row) {
      auto media_id = row.text_view(0);
      auto tag_id = row.text_view(1);
      if (!media_id || !tag_id) return false;
      const auto tag = index->table_.find(*tag_id);
      if (!tag) return true;
      if (linked.empty() || linked.back() != *media_id) {
        // The merge below relies on the scan's order of ids.
        if (!linked.empty() && *media_id < linked.back()) return false;
        linked.push_back(texts.keep(*media_id));
        index->start_.push_back(static_cast<std::uint32_t>(index->tags_.size()));
      }
      index->tags_.push_back(*tag);
      return true;
    });
    if (!links_read) return nullptr;
    index->start_.push_back(static_cast<std::uint32_t>(index->tags_.size()));
    for (std::size_t i = 0; i + 1 < index->start_.size(); ++i)
      index->table_.sort_by_name(
          std::span(index->tags_).subspan(index->start_[i], index->start_[i + 1] - index->start_[i]));

    // The rowid of each linked media, from the media ids in the same order.
    std::vector<std::pair<std::int64_t, std::uint32_t>> groups;  // rowid, place in `linked`
    std::int64_t media = 0;
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    std::string previous;
    std::size_t next_linked = 0;
    const bool media_read = each_row(db, kMediaIdsSql, {}, [&](const Query& row) {
      auto id = row.text_view(0);
      auto rowid = row.i64(1);
      if (!id || !rowid || (media > 0 && *id <= previous)) return false;
      previous.assign(*id);
      ++media;
      first = std::min(first, *rowid);
      last = std::max(last, *rowid);
      while (next_linked < linked.size() && linked[next_linked] < *id) ++next_linked;
      if (next_linked < linked.size() && linked[next_linked] == *id)
        groups.emplace_back(*rowid, static_cast<std::uint32_t>(next_linked));
      return true;
    });
    if (!media_read) return nullptr;
    if (media == 0) return index;
    // Rowids of the program's media run from 1 without gaps, since media rows are never deleted;
    // a table by rowid then costs four bytes a media.
    if (static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) >
        2 * static_cast<std::uint64_t>(media) + 1024)
      return nullptr;
    index->first_rowid_ = first;
    index->group_.assign(static_cast<std::size_t>(last - first) + 1, 0);
    for (const auto& [rowid, group] : groups) index->group_[static_cast<std::size_t>(rowid - first)] = group + 1;
    return index;
  }

  // The tags of the media whose rowid is `rowid`, by name, as views into `scratch`.
  std::span<const TagView> tags_of(std::int64_t rowid, std::vector<TagView>& scratch) const {
    scratch.clear();
    const std::uint64_t at = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(first_rowid_);
    if (at >= group_.size()) return scratch;
    const std::uint32_t group = group_[at];
    if (group == 0) return scratch;
    table_.views(std::span(tags_).subspan(start_[group - 1], start_[group] - start_[group - 1]), scratch);
    return scratch;
  }

 private:
  TagTable table_;
  std::vector<std::uint32_t> start_;  // where each linked media's tags start in tags_, then their end
  std::vector<std::uint32_t> tags_;   // places in table_
  std::int64_t first_rowid_ = 0;
  std::vector<std::uint32_t> group_;  // by rowid - first_rowid_: 1 + the media's place in start_, 0 for none
};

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

// The number of media the listing answers, or `cap` when it answers more; none when the count
// cannot be read. Counting stops at the cap, since only small counts decide anything.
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

// The tags of one batch of listed media out of one statement that seeks their links.
std::optional<std::vector<std::vector<std::uint32_t>>> seek_links(Database& db, std::span<const MediaRowView> rows,
                                                                  const TagTable& table) {
  // The ids in byte order, so that the seeks walk the link index forwards.
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return rows[a].id < rows[b].id; });
  std::string ids = "[";
  for (std::uint32_t i : order) {
    // An id that JSON would have to escape is left to the reference reading.
    for (const char c : rows[i].id)
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return std::nullopt;
    if (ids.size() > 1) ids.push_back(',');
    json::append_string(ids, rows[i].id);
  }
  ids.push_back(']');
  std::vector<std::vector<std::uint32_t>> tags(rows.size());
  const Param params[] = {ids};
  const bool read = each_row(db, kBatchLinksSql, params, [&](const Query& row) {
    auto at = row.i64(0);
    auto tag_id = row.text_view(1);
    if (!at || !tag_id || *at < 0 || static_cast<std::size_t>(*at) >= order.size()) return false;
    if (const auto tag = table.find(*tag_id)) tags[order[static_cast<std::size_t>(*at)]].push_back(*tag);
    return true;
  });
  if (!read) return std::nullopt;
  for (auto& of_row : tags) table.sort_by_name(of_row);
  return tags;
}

// Where the tags of the listed media come from.
class TagSource {
 public:
  // The quickest way of reading that the catalogue allows, or media by media when none does.
  // `listed_up_to(cap)` answers how many media the listing answers, or `cap` when more; none
  // when that cannot be told.
  template <class ListedUpTo>
  static TagSource open(Database& db, const ListingQuery& listing, ListedUpTo&& listed_up_to) {
    TagSource source;
    source.index_ = kept_content(db).value<LinkIndex>();
    if (source.index_) {
      source.listed_ = listed_up_to(kListingRowsForTwoThreads).value_or(0);
      return source;
    }
    auto table = TagTable::read(db);
    const auto links = single_value(db, kLinkCountBoundSql, {});
    const std::int64_t link_bound = links ? links->value_or(0) : 0;
    // Counting stops where the answer no longer changes: links are then scanned, and the listing
    // is large enough for two threads.
    const auto listed =
        links ? listed_up_to(std::max(link_bound / kLinksPerSeek + 1, kListingRowsForTwoThreads)) : std::nullopt;
    source.listed_ = listed.value_or(0);
    if (!table || !listed) return source;
    if (listing.recent || *listed * kLinksPerSeek < link_bound) {
      source.table_ = std::move(table);
    } else if ((source.index_ = LinkIndex::read(db, std::move(*table)))) {
      kept_content(db).keep(source.index_, {{"tags", {}}, {"media_tags", {}}, {"media", {"id"}}});
    }
    return source;
  }

  // How many media the listing answers, as far as it was worth counting; 0 when unknown.
  std::int64_t listed() const { return listed_; }

  // Every link in memory, or null when the links are read with the rows.
  const LinkIndex* index() const { return index_.get(); }

  // Rows are held back in batches only while their links are sought batch by batch.
  bool batches() const { return table_.has_value(); }

  // Without an index: the tags of every row of `rows` into `tags` (one list per row); the first
  // failure of tags_for_media, for the rows up to it, when the quick reading gives up.
  CommandResult<void> find(Database& db, std::span<const MediaRowView> rows, std::vector<std::vector<TagView>>& tags) {
    tags.resize(rows.size());
    if (table_) {
      if (auto found = seek_links(db, rows, *table_)) {
        for (std::size_t i = 0; i < rows.size(); ++i) table_->views((*found)[i], tags[i]);
        return {};
      }
      table_.reset();  // and so for the rest of the listing
    }
    by_media_texts_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      tags[i].clear();
      for (const TagRow& tag : TRY(tags_for_media(db, rows[i].id)))
        tags[i].push_back(TagView{by_media_texts_.keep(tag.id), by_media_texts_.keep(tag.name)});
    }
    return {};
  }

 private:
  std::shared_ptr<const LinkIndex> index_;  // every link
  std::optional<TagTable> table_;           // the links sought batch by batch
  std::int64_t listed_ = 0;
  TextArena by_media_texts_;  // the tags of the rows asked media by media
};

// Steps through the listing's rows and hands each with its rowid to `each(row, rowid)` (which
// answers a CommandResult); the first failure ends it.
template <class Each>
CommandResult<void> each_listed_row(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                    Each&& each) {
  auto rows = TRY(db.query(rows_sql(listing), params, StatementReuse::keep));
  while (TRY(rows.next())) {
    const MediaRowView row = TRY(read_media_row_view(rows));
    TRY(each(row, TRY(rows.i64(kMediaColumnCount))));
  }
  return {};
}

// Without an index: steps through the listing's rows and hands each media with its rowid and tags
// to `emit(row, rowid, tags)`. The first failure answers alone; what was emitted is then to be
// dropped.
template <class Emit>
CommandResult<void> read_listing(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                 TagSource& tags, Emit&& emit) {
  TextArena held_texts;
  std::vector<MediaRowView> held;
  std::vector<std::int64_t> held_rowids;
  std::vector<std::vector<TagView>> held_tags;
  // The held rows with their tags, in order; a failure of the tags wins over a later row's.
  const auto flush = [&]() -> CommandResult<void> {
    if (held.empty()) return {};
    auto found = tags.find(db, held, held_tags);
    if (found)
      for (std::size_t i = 0; i < held.size(); ++i)
        emit(held[i], held_rowids[i], std::span<const TagView>(held_tags[i]));
    held.clear();
    held_rowids.clear();
    held_texts.clear();
    return found;
  };
  auto read = each_listed_row(db, listing, params, [&](const MediaRowView& row, std::int64_t rowid) -> CommandResult<void> {
    held_rowids.push_back(rowid);
    if (!tags.batches()) {
      // The row's values stay valid while other statements run, until this query steps again.
      held.push_back(row);
      return flush();
    }
    held.push_back(kept_row(held_texts, row));
    return held.size() == kBatchRows ? flush() : CommandResult<void>();
  });
  TRY(flush());
  return read;
}

// Media with their rowids and tags, copied out of the database's rows so that they outlive the
// steps of the query: what the reading thread hands to the writing one. clear() keeps the storage.
class ListedBatch {
 public:
  void add(const MediaRowView& row, std::int64_t rowid, std::span<const TagView> tags) {
    rows_.push_back(kept_row(texts_, row));
    rowids_.push_back(rowid);
    for (const TagView& tag : tags) tags_.push_back(TagView{texts_.keep(tag.id), texts_.keep(tag.name)});
    ends_.push_back(tags_.size());
  }
  std::size_t size() const { return rows_.size(); }

  template <class Write>
  void write_to(Write& write) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      write(rows_[i], rowids_[i], std::span<const TagView>(tags_).subspan(start, ends_[i] - start));
      start = ends_[i];
    }
  }

  void clear() {
    texts_.clear();
    rows_.clear();
    rowids_.clear();
    tags_.clear();
    ends_.clear();
  }

 private:
  TextArena texts_;
  std::vector<MediaRowView> rows_;
  std::vector<std::int64_t> rowids_;
  std::vector<TagView> tags_;
  std::vector<std::size_t> ends_;  // where each row's tags end in tags_
};

// Runs `read(emit)` on a thread of its own, which alone uses the connection until it ends, while
// the calling thread hands what it emits to `write`, batch by batch, in order; on the calling
// thread alone when no thread can be started. Answers what `read` answers. Not meant to throw: an
// exception here ends the process rather than leave one side waiting for the other forever.
template <class Read, class Write>
CommandResult<void> read_beside_writing(Read& read, Write& write) noexcept {
  BatchPipe<ListedBatch> pipe(kBatchesInFlight);
  CommandResult<void> outcome;
  std::thread reader;
  try {
    reader = std::thread([&] {
      std::unique_ptr<ListedBatch> batch = pipe.take();
      outcome = read([&](const MediaRowView& row, std::int64_t rowid, std::span<const TagView> tags) {
        batch->add(row, rowid, tags);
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

// Hands every media of the listing with its rowid and tags to `sink(row, rowid, tags)`, in order;
// the first failure answers alone, and the sink's work is then to be dropped.
template <class Sink>
CommandResult<void> run_listing(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                Sink& sink) {
  TagSource tags = TagSource::open(db, listing, [&](std::int64_t cap) { return listed_up_to(db, listing, params, cap); });
  const bool beside = tags.listed() >= kListingRowsForTwoThreads;
  const auto run = [&](auto& read, Sink& write) { return beside ? read_beside_writing(read, write) : read(write); };
  if (const LinkIndex* index = tags.index()) {
    auto read = [&](auto&& emit) {
      std::vector<TagView> scratch;
      return each_listed_row(db, listing, params, [&](const MediaRowView& row, std::int64_t rowid) {
        emit(row, rowid, index->tags_of(rowid, scratch));
        return CommandResult<void>();
      });
    };
    return run(read, sink);
  }
  auto read = [&](auto&& emit) { return read_listing(db, listing, params, tags, emit); };
  return run(read, sink);
}

// A listed media's JSON object up to its tags (append_media_head_json), kept on the connection for
// its row, with the media's id, which finds its links when they are sought.
class ListedMedia {
 public:
  explicit ListedMedia(const MediaRowView& row) : id_size_(row.id.size()) {
    text_.reserve(row.id.size() + 512);
    text_ = row.id;
    append_media_head_json(text_, row);
  }
  std::string_view id() const { return std::string_view(text_).substr(0, id_size_); }
  std::string_view head() const { return std::string_view(text_).substr(id_size_); }

 private:
  std::string text_;  // the id, then the head
  std::size_t id_size_;
};

using KeptHeads = KeptRows<ListedMedia>;

// Writes the JSON array of the items, as to_json of the list of records writes it, and holds the
// head of each media, to be kept for the next listings once the listing's reading is done (the
// kept content is not touched while another thread may step the connection).
class JsonSink {
 public:
  void operator()(const MediaRowView& row, std::int64_t rowid, std::span<const TagView> tags) {
    if (out_.size() > 1) out_.push_back(',');
    out_.append(heads_.emplace_back(rowid, ListedMedia(row)).second.head());
    append_tags_json(out_, tags);
  }

  // Keeps the heads written so far.
  void keep_heads(KeptHeads& kept) {
    for (auto& [rowid, head] : heads_) kept.keep(rowid, std::move(head));
    heads_.clear();
  }

  JsonText answer() && {
    out_.push_back(']');
    return JsonText{std::move(out_)};
  }

 private:
  std::vector<std::pair<std::int64_t, ListedMedia>> heads_;
  std::string out_ = "[";
};

struct ItemsSink {
  std::vector<MediaWithTags> items;
  void operator()(const MediaRowView& row, std::int64_t, std::span<const TagView> tags) {
    MediaWithTags& item = items.emplace_back();
    item.media = row.to_row();
    for (const TagView& tag : tags) item.tags.push_back(TagRow{std::string(tag.id), std::string(tag.name)});
  }
};

// The JSON answer of the listing from the heads kept for its media, those not kept read one by
// one; none when too many are not kept, or when anything fails: reading the listing row by row
// then answers, its errors in the order of its own steps.
std::optional<JsonText> answer_from_kept_heads(Database& db, const ListingQuery& listing,
                                               std::span<const Param> params, KeptHeads& kept) {
  if (kept.size() == 0) return std::nullopt;
  std::vector<std::int64_t> rowids;
  std::vector<std::int64_t> not_kept;
  const bool listed = each_row(db, rowids_sql(listing), params, [&](const Query& row) {
    auto rowid = row.i64(0);
    if (!rowid) return false;
    rowids.push_back(*rowid);
    if (!kept.find(*rowid)) not_kept.push_back(*rowid);
    return true;
  });
  if (!listed || (not_kept.size() > kRowsReadAlone && 2 * not_kept.size() > rowids.size())) return std::nullopt;
  for (const std::int64_t rowid : not_kept) {
    const Param param[] = {rowid};
    const bool read = each_row(db, kOneRowSql, param, [&](const Query& row) {
      auto media = read_media_row_view(row);
      if (!media) return false;
      kept.keep(rowid, ListedMedia(*media));
      return true;
    });
    if (!read || !kept.find(rowid)) return std::nullopt;
  }
  std::vector<const ListedMedia*> heads(rowids.size());
  for (std::size_t i = 0; i < rowids.size(); ++i) heads[i] = kept.find(rowids[i]);

  TagSource tags = TagSource::open(db, listing, [&](std::int64_t cap) {
    return std::optional<std::int64_t>(std::min(static_cast<std::int64_t>(rowids.size()), cap));
  });
  std::string out = "[";
  const auto write = [&](std::size_t i, std::span<const TagView> of_media) {
    if (i > 0) out.push_back(',');
    out.append(heads[i]->head());
    append_tags_json(out, of_media);
  };
  if (const LinkIndex* index = tags.index()) {
    std::vector<TagView> scratch;
    for (std::size_t i = 0; i < rowids.size(); ++i) write(i, index->tags_of(rowids[i], scratch));
  } else {
    // Only the ids of the rows are looked at.
    std::vector<MediaRowView> batch;
    std::vector<std::vector<TagView>> batch_tags;
    for (std::size_t start = 0; start < rowids.size(); start += kBatchRows) {
      const std::size_t end = std::min(rowids.size(), start + kBatchRows);
      batch.assign(end - start, MediaRowView());
      for (std::size_t i = start; i < end; ++i) batch[i - start].id = heads[i]->id();
      if (!tags.find(db, batch, batch_tags)) return std::nullopt;
      for (std::size_t i = start; i < end; ++i) write(i, batch_tags[i - start]);
    }
  }
  out.push_back(']');
  return JsonText{std::move(out)};
}

// The JSON answer of a listing: from the kept heads of its media when they are at hand, from its
// rows otherwise (keeping their heads for the next listings).
CommandResult<JsonText> json_listing(Database& db, const ListingQuery& listing, std::span<const Param> params) {
  KeptHeads& kept = kept_content(db).rows<ListedMedia>("media");
  if (auto answer = answer_from_kept_heads(db, listing, params, kept)) return std::move(*answer);
  JsonSink sink;
  auto read = run_listing(db, listing, params, sink);
  sink.keep_heads(kept);
  TRY(std::move(read));
  return std::move(sink).answer();
}

CommandResult<std::vector<MediaWithTags>> items_listing(Database& db, const ListingQuery& listing,
                                                        std::span<const Param> params) {
  ItemsSink sink;
  TRY(run_listing(db, listing, params, sink));
  return std::move(sink.items);
}

// `list(db, listing, params)` for the media of one category.
template <class List>
auto category_listing(AppState& state, const std::string& category_id, List&& list) {
  return with_database(state, [&](Database& db) {
    const Param params[] = {category_id};
    return list(db, kCategoryListing, std::span<const Param>(params));
  });
}

// `list(db, listing, params)` for one of the views, "filtre inconnu" for another word.
template <class List>
auto filtered_listing(AppState& state, const std::string& filter, List&& list) {
  // The vault's state is looked at before the filter word.
  return with_database(state, [&](Database& db) -> decltype(list(db, kCategoryListing, std::span<const Param>())) {
    const auto listing = filter_listing(filter);
    if (!listing) return std::unexpected("filtre inconnu");
    return list(db, *listing, std::span<const Param>());
  });
}

}  // namespace

CommandResult<MediaRowView> read_media_row_view(const Query& row) {
  MediaRowView media;
  media.id = TRY(row.text_view(0));
  media.category_id = TRY(row.text_view(1));
  media.album_id = TRY(row.optional_text_view(2));
  media.kind = TRY(row.text_view(3));
  media.name = TRY(row.optional_text_view(4));
  media.rating = TRY(row.i64(5));
  media.mime = TRY(row.text_view(6));
  media.object_path = TRY(row.text_view(7));
  media.thumbnail_path = TRY(row.optional_text_view(8));
  media.original_hash = TRY(row.text_view(9));
  media.size_bytes = TRY(row.i64(10));
  media.favorite = TRY(row.boolean(11));
  media.imported_at = TRY(row.i64(12));
  media.deleted_at = TRY(row.optional_i64(13));
  return media;
}

CommandResult<MediaRow> read_media_row(const Query& row) { return TRY(read_media_row_view(row)).to_row(); }

CommandResult<std::vector<TagRow>> read_tag_rows(Query& rows) {
  std::vector<TagRow> tags;
  while (TRY(rows.next())) {
    TagRow tag;
    tag.id = TRY(rows.text(0));
    tag.name = TRY(rows.text(1));
    tags.push_back(std::move(tag));
  }
  return tags;
}

CommandResult<std::vector<TagRow>> tags_for_media(Database& db, std::string_view media_id) {
  auto rows = TRY(db.query("SELECT tags.id, tags.name FROM media_tags JOIN tags ON tags.id = media_tags.tag_id "
                           "WHERE media_tags.media_id = ?1 ORDER BY tags.name ASC",
                           {media_id}));
  return read_tag_rows(rows);
}

CommandResult<std::vector<MediaWithTags>> media_list(AppState& state, const std::string& category_id) {
  return category_listing(state, category_id, items_listing);
}

CommandResult<std::vector<MediaWithTags>> media_list_filtered(AppState& state, const std::string& filter) {
  return filtered_listing(state, filter, items_listing);
}

CommandResult<JsonText> media_list_json(AppState& state, const std::string& category_id) {
  return category_listing(state, category_id, json_listing);
}

CommandResult<JsonText> media_list_filtered_json(AppState& state, const std::string& filter) {
  return filtered_listing(state, filter, json_listing);
}

}  // namespace ferrolanth
