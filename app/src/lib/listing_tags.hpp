// lib/listing_tags.hpp
// Where a listing finds the tags of its media. The reference is tags_for_media, one statement per
// media; a listing asks it only when the catalogue holds values that the program never writes.
// Otherwise every tag and every link is read once into memory, each media's tags found by its
// rowid, and that index stays beside the connection for the next listings (db/kept.hpp) until the
// tags, the links or the media ids change: a rating, say, keeps it.
//
// Either way a media's tags are those that tags_for_media answers: by name in byte order, links
// to a tag that does not exist left out. The index covers catalogues whose tags and links are
// valid texts, as the program writes them, and whose media rowids run without wide gaps; on
// anything else (another storage type, invalid UTF-8, a failure of its own statements) it is not
// made and the listing asks media by media, whose answers, error texts included, are the
// reference.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "lib/command_result.hpp"
#include "lib/text_arena.hpp"

namespace ferrolanth {

struct TagView {
  std::string_view id;
  std::string_view name;
};

class LinkIndex;

// The tags of one listing's media.
class ListingTags {
 public:
  // The index kept beside `db`, or one read now and kept; media by media when none can be made.
  [[nodiscard]] static ListingTags open(Database& db);

  // The tags of the media `media_id`, whose rowid is `rowid`; its tags_for_media failure media by
  // media. The views stay valid until the next call. May run a statement while a listing's query
  // is open.
  [[nodiscard]] CommandResult<std::span<const TagView>> of(Database& db, std::string_view media_id,
                                                           std::int64_t rowid);

 private:
  std::shared_ptr<const LinkIndex> index_;
  std::vector<TagView> scratch_;
  TextArena texts_;  // the tags asked media by media
};

// Reads the index of links now and keeps it beside `db`, unless one is kept or none can be made:
// the unlock does, so that the first listing after it finds the index ready.
void keep_link_index(Database& db);

}  // namespace ferrolanth
