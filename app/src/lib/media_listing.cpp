// The media listings: one category's media, and the quick views over the whole collection.
//
// A listing steps through the rows of its query (lib/listing_sql.hpp) and hands each media, with
// its tags (lib/listing_tags.hpp), to a sink that writes the answer: its JSON text, or the list of
// records. A media's tags are settled before the next row that could fail is looked at, as when
// they are asked right after each row, so that the first failure in listing order answers alone.
// A listing of many media is read on a thread of its own beside the writing of its answer
// (lib/listing_pipeline.hpp).
#include "lib/media_listing.hpp"

#include <span>
#include <string>
#include <utility>

#include "common/try.hpp"
#include "db/media_row_sql.hpp"
#include "json/writer.hpp"
#include "lib/catalogue_frame.hpp"
#include "lib/json_array_writer.hpp"
#include "lib/listing_pipeline.hpp"
#include "lib/listing_sql.hpp"
#include "lib/listing_tags.hpp"

namespace ferrolanth {
namespace {

// Hands every media of the listing with its tags to `sink(row, tags)`, in order;
// the first failure answers alone, and the sink's work is then to be dropped.
template <class Sink>
CommandResult<void> run_listing(Database& db, const ListingQuery& listing, std::span<const Param> params,
                                Sink& sink) {
  ListingTags tags = ListingTags::open(db);
  auto read = [&](auto&& emit) {
    return each_listed_row(db, listing, params, [&](const MediaRowView& row, std::int64_t rowid) -> CommandResult<void> {
      emit(row, TRY(tags.of(db, row.id, rowid)));
      return {};
    });
  };
  const auto listed = listed_up_to(db, listing, params, kListingRowsForTwoThreads);
  if (listed.value_or(0) >= kListingRowsForTwoThreads) return read_beside_writing(read, sink);
  return read(sink);
}

// Writes the JSON array of the items as to_ascii_json of the list of records writes it: in ASCII
// (json/writer.hpp), the same values in the text the page decodes fastest, each media offered to
// `flush`, when given, as soon as it is written.
class JsonSink {
 public:
  explicit JsonSink(const ArrayFlush* flush) : out_(flush) {}

  void operator()(const MediaRowView& row, std::span<const TagView> tags) {
    out_.item([&](std::string& out) { append_media_with_tags_json(out, row, tags, json::Charset::Ascii); });
  }

  JsonText answer() && { return JsonText{std::move(out_).finish()}; }

 private:
  JsonArrayWriter out_;
};

struct ItemsSink {
  std::vector<MediaWithTags> items;
  void operator()(const MediaRowView& row, std::span<const TagView> tags) {
    MediaWithTags& item = items.emplace_back();
    item.media = row.to_row();
    for (const TagView& tag : tags) item.tags.push_back(TagRow{std::string(tag.id), std::string(tag.name)});
  }
};

// The JSON listing, its media offered to `flush` when given.
auto json_listing(const ArrayFlush* flush) {
  return [flush](Database& db, const ListingQuery& listing, std::span<const Param> params) -> CommandResult<JsonText> {
    JsonSink sink(flush);
    TRY(run_listing(db, listing, params, sink));
    return std::move(sink).answer();
  };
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
  TRY(read_media_columns(row, media));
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

CommandResult<JsonText> media_list_json(AppState& state, const std::string& category_id, const ArrayFlush* flush) {
  return category_listing(state, category_id, json_listing(flush));
}

CommandResult<JsonText> media_list_filtered_json(AppState& state, const std::string& filter,
                                                 const ArrayFlush* flush) {
  return filtered_listing(state, filter, json_listing(flush));
}

}  // namespace ferrolanth
