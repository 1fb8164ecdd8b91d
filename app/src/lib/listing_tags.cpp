#include "lib/listing_tags.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/try.hpp"
#include "db/kept.hpp"
#include "lib/listing_sql.hpp"
#include "lib/media_listing.hpp"

namespace ferrolanth {
namespace {

constexpr const char* kTagTableSql = "SELECT id, name FROM tags";
constexpr const char* kAllLinksSql = "SELECT media_id, tag_id FROM media_tags ORDER BY media_id";
constexpr const char* kMediaIdsSql = "SELECT id, rowid FROM media ORDER BY id";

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

}  // namespace

// Every tag and every link in memory, each media's tags found by the media's rowid: one scan of
// the links in media id order and one of the media ids in the same order, merged. Kept on the
// connection (KeptContent), which drops it at the next change of the tags, the links or the media
// ids.
class LinkIndex {
 public:
  // None when a scan fails or meets a value that the index does not cover, or when the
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

ListingTags ListingTags::open(Database& db) {
  ListingTags tags;
  KeptContent& kept = kept_content(db);
  tags.index_ = kept.value<LinkIndex>();
  if (tags.index_) return tags;
  auto table = TagTable::read(db);
  if (!table) return tags;
  tags.index_ = LinkIndex::read(db, std::move(*table));
  if (tags.index_) kept.keep(tags.index_, {{"tags", {}}, {"media_tags", {}}, {"media", {"id"}}});
  return tags;
}

void keep_link_index(Database& db) { (void)ListingTags::open(db); }

CommandResult<std::span<const TagView>> ListingTags::of(Database& db, std::string_view media_id, std::int64_t rowid) {
  if (index_) return index_->tags_of(rowid, scratch_);
  texts_.clear();
  scratch_.clear();
  for (const TagRow& tag : TRY(tags_for_media(db, media_id)))
    scratch_.push_back(TagView{texts_.keep(tag.id), texts_.keep(tag.name)});
  return std::span<const TagView>(scratch_);
}

}  // namespace ferrolanth
