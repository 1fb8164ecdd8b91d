#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "catcmds/outcome.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "lib/catalogue_commands.hpp"
#include "lib/media_listing.hpp"

namespace ferrolanth {
namespace {

using test::error_of;
using test::value_of;

std::vector<std::string> ids_of(const std::vector<MediaWithTags>& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(item.media.id);
  return ids;
}

using Ids = std::vector<std::string>;

// A small collection: two categories, photos and videos, favourites, one of each in the trash,
// imported in an order that differs from the order of insertion.
class MediaListing : public testing::Test {
 protected:
  void SetUp() override {
    add("p1", "c1", 30, "photo", false);
    add("v1", "c1", 10, "video", true);
    add("p2", "c1", 50, "photo", true);
    add("p3", "c2", 40, "photo", false);
    add("v2", "c2", 20, "video", false);
    add("tp", "c1", 60, "photo", true, 61);  // trashed photo, favourite
    add("tv", "c2", 70, "video", false, 71);
  }

  void add(const std::string& id, const std::string& category, std::int64_t imported_at, const std::string& kind,
           bool favorite, std::optional<std::int64_t> deleted_at = std::nullopt) {
    MediaRow m = test::media(id, category, imported_at, kind);
    m.favorite = favorite;
    m.deleted_at = deleted_at;
    vault.add_media(m);
  }

  test::UnlockedVault vault;
};

TEST_F(MediaListing, ListsOneCategoryNewestImportFirstWithoutTheTrash) {
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c1"))), (Ids{"p2", "p1", "v1"}));
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c2"))), (Ids{"p3", "v2"}));
  EXPECT_TRUE(value_of(media_list(vault.state, "nobody")).empty());
  EXPECT_FALSE(vault.has_snapshot());  // listings never save
}

TEST_F(MediaListing, LeavesOutTheMediaOfSubCategories) {
  vault.add_category("c1", 1);
  vault.add_category("child", 2, "c1");
  add("k1", "child", 99, "photo", false);
  EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c1"))), (Ids{"p2", "p1", "v1"}));
}

struct FilterCase {
  const char* filter;
  Ids ids;
};

class MediaListFiltered : public MediaListing, public testing::WithParamInterface<FilterCase> {};

TEST_P(MediaListFiltered, AnswersTheViewNewestImportFirstWithoutTheTrash) {
  EXPECT_EQ(ids_of(value_of(media_list_filtered(vault.state, GetParam().filter))), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Views, MediaListFiltered,
                         testing::Values(FilterCase{"recent", {"p2", "p3", "p1", "v2", "v1"}},
                                         FilterCase{"photos", {"p2", "p3", "p1"}},
                                         FilterCase{"videos", {"v2", "v1"}},
                                         FilterCase{"favorites", {"p2", "v1"}}),
                         [](const auto& info) { return std::string(info.param.filter); });

class MediaListUnknownFilter : public MediaListing, public testing::WithParamInterface<const char*> {};

TEST_P(MediaListUnknownFilter, AnswersFiltreInconnu) {
  EXPECT_EQ(error_of(media_list_filtered(vault.state, GetParam())), "filtre inconnu");
}

INSTANTIATE_TEST_SUITE_P(Words, MediaListUnknownFilter,
                         testing::Values("", "Recent", "RECENT", "photo", "video", "favorite", "favourites",
                                         " recent", "recent ", "all", "trash"));

TEST(MediaListFilteredRecent, AnswersOnlyTheSixtyNewest) {
  test::UnlockedVault vault;
  for (int i = 1; i <= 61; ++i) vault.add_media(test::media("m" + std::to_string(i), "c", i, i % 2 ? "photo" : "video"));
  const auto recent = value_of(media_list_filtered(vault.state, "recent"));
  ASSERT_EQ(recent.size(), 60u);
  EXPECT_EQ(recent.front().media.id, "m61");
  EXPECT_EQ(recent.back().media.id, "m2");
  // The other views have no limit.
  EXPECT_EQ(value_of(media_list_filtered(vault.state, "photos")).size(), 31u);
  EXPECT_EQ(value_of(media_list(vault.state, "c")).size(), 61u);
}

TEST(MediaListingRows, ReadsEveryFieldAndTheNonesOfARow) {
  test::UnlockedVault vault;
  MediaRow full = test::media("full", "c", 5, "video");
  full.album_id = "a1";
  full.name = "Plage";
  full.rating = 4;
  full.thumbnail_path = "th/full";
  full.size_bytes = 9007199254740993;
  full.favorite = true;
  vault.add_media(full);
  MediaRow bare = test::media("bare", "c", 4);
  vault.add_media(bare);

  const auto list = value_of(media_list(vault.state, "c"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MediaWithTags{full, {}}));
  EXPECT_EQ(list[1], (MediaWithTags{bare, {}}));
  EXPECT_EQ(list[1].media.name, std::nullopt);
  EXPECT_EQ(list[1].media.album_id, std::nullopt);
  EXPECT_EQ(list[1].media.thumbnail_path, std::nullopt);
}

TEST(MediaListingRows, ReadsAnyNonZeroFavoriteAsTrueAndListsItUnderFavoritesOnlyWhenOne) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  vault.exec("UPDATE media SET favorite = 2");
  EXPECT_TRUE(value_of(media_list(vault.state, "c")).at(0).media.favorite);
  EXPECT_TRUE(value_of(media_list_filtered(vault.state, "favorites")).empty());
}

TEST(MediaListingRows, GivesEachMediaItsTagsByNameInByteOrder) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 2));
  vault.add_media(test::media("m2", "c", 1));
  vault.add_tag("t-b", "beach");
  vault.add_tag("t-B", "Beach");
  vault.add_tag("t-a", "alps");
  vault.add_tag("t-e", "\u00e9t\u00e9");
  for (const char* tag : {"t-b", "t-e", "t-B", "t-a"}) vault.link("m1", tag);
  vault.link("m1", "t-gone");  // a link to a tag that does not exist is left out
  vault.link("other", "t-a");

  const auto list = value_of(media_list_filtered(vault.state, "recent"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tags, (std::vector<TagRow>{{"t-B", "Beach"}, {"t-a", "alps"}, {"t-b", "beach"},
                                               {"t-e", "\u00e9t\u00e9"}}));
  EXPECT_TRUE(list[1].tags.empty());
}

TEST(MediaListingRows, AnswersOnlyTheErrorWhenARowCannotBeRead) {
  test::UnlockedVault vault;
  vault.add_media(test::media("good", "c", 2));
  vault.add_media(test::media("bad", "c", 1));
  vault.exec("UPDATE media SET rating = 'many' WHERE id = 'bad'");
  EXPECT_EQ(error_of(media_list(vault.state, "c")), "Invalid column type Text at index: 5, name: rating");
  EXPECT_EQ(error_of(media_list_filtered(vault.state, "recent")), "Invalid column type Text at index: 5, name: rating");
}

TEST(MediaListingRows, AnswersOnlyTheErrorWhenTheTagsCannotBeRead) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  vault.exec("DROP TABLE media_tags");
  EXPECT_EQ(error_of(media_list(vault.state, "c")), "no such table: media_tags");
}

// ---- tags read for a whole listing at once ----

// A listing reads every link into memory, or asks tags_for_media media by media; both must answer
// what asking tags_for_media after each row answers, also with many links of media that do not
// exist.
struct LinkShape {
  const char* name;
  int other_links;
};

const LinkShape kShapes[] = {{"own_links", 0}, {"other_links", 3000}};

void PrintTo(const LinkShape& shape, std::ostream* os) { *os << shape.name; }

class ListingTags : public testing::TestWithParam<LinkShape> {
 protected:
  // `count` media of `category` (ids prefix + n), imported three to a second, newest last; the
  // rows vary in kind, name, favourite, thumbnail, and two in three carry tags.
  void add_media(const std::string& prefix, const std::string& category, int count, std::int64_t first = 1000) {
    vault().exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
        "original_hash, size_bytes, favorite, imported_at, deleted_at) "
        "SELECT ?2 || i, ?3, NULL, CASE WHEN i % 7 = 0 THEN 'video' ELSE 'photo' END, "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE 'nom \"' || i || '\" été' END, i % 6, 'image/jpeg', 'ob/' || ?2 || i, "
        "CASE WHEN i % 2 = 0 THEN 'th/' || i ELSE NULL END, 'hash-' || ?2 || i, 1000 + i, i % 5 = 0, ?4 + i / 3, "
        "CASE WHEN i % 11 = 0 THEN 5 ELSE NULL END FROM n",
        {count, prefix, category, first});
    vault().exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT OR IGNORE INTO media_tags (media_id, tag_id) SELECT ?2 || i, 't' || ((i * 7 + k) % 9) "
        "FROM n, (SELECT 0 AS k UNION ALL SELECT 4 UNION ALL SELECT 5) WHERE i % 3 != 0 AND (k = 0 OR i % 2 = 0)",
        {count, prefix});
  }

  void SetUp() override {
    vault().add_tag("", "vide");  // an empty text first in the tag table
    const char* const names[] = {"mer", "Mer", "été", "alpes", "Zoo", "neige", "b", "a b", "ville"};
    for (int t = 0; t < 9; ++t) vault().add_tag("t" + std::to_string(t), names[t]);
    vault().link("m-gone-tag", "t-nobody");
    vault().exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO media_tags (media_id, tag_id) SELECT 'other-' || i, 't' || (i % 9) FROM n",
        {GetParam().other_links});
  }

  // What reading each row and asking tags_for_media after it answers: the rows in order, and the
  // tags of each.
  static std::pair<std::vector<MediaRow>, std::map<std::string, std::vector<TagRow>>> reference(
      Database& db, const std::string& where, std::initializer_list<Param> params) {
    std::vector<MediaRow> rows;
    std::map<std::string, std::vector<TagRow>> tags;
    auto query = db.query("SELECT " + std::string(kMediaColumns) + " FROM media WHERE " + where +
                              " ORDER BY imported_at DESC",
                          params)
                     .value();
    while (query.next().value()) {
      rows.push_back(read_media_row(query).value());
      tags[rows.back().id] = tags_for_media(db, rows.back().id).value();
    }
    return {rows, tags};
  }

  // The listing matches the reference up to the order of media imported in the same second.
  void expect_as_reference(const std::vector<MediaWithTags>& list, const std::string& where,
                           std::initializer_list<Param> params) {
    auto [rows, tags] = vault().with_db([&](Database& db) { return reference(db, where, params); });
    ASSERT_EQ(list.size(), rows.size());
    std::map<std::string, MediaRow> by_id;
    for (const MediaRow& row : rows) by_id[row.id] = row;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].media, by_id[list[i].media.id]);
      EXPECT_EQ(list[i].tags, tags[list[i].media.id]) << list[i].media.id;
      if (i > 0) {
        EXPECT_GE(list[i - 1].media.imported_at, list[i].media.imported_at);
      }
    }
    EXPECT_EQ(by_id.size(), list.size());
  }

  // A fresh database with the tags and the other links of SetUp.
  void renew() {
    vault_ = std::make_unique<test::UnlockedVault>();
    SetUp();
  }

  test::UnlockedVault& vault() { return *vault_; }

  std::unique_ptr<test::UnlockedVault> vault_ = std::make_unique<test::UnlockedVault>();
};

INSTANTIATE_TEST_SUITE_P(Links, ListingTags, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ListingTags, AreThoseOfTheTagQueryOfEachMedia) {
  add_media("a", "c1", 300);
  add_media("b", "c2", 40, 500);
  // Empty texts, also the first of a listing and of the links in id order.
  vault().exec("UPDATE media SET name = '', album_id = '', mime = '' WHERE id IN ('a299', 'a1', 'b39')");
  vault().add_media(test::media("", "c1", 99999));
  vault().add_tag("t-empty", "");
  for (const char* id : {"", "a299", "a2", "b39"}) {
    vault().link(id, "");
    vault().link(id, "t-empty");
  }
  expect_as_reference(value_of(media_list(vault().state, "c1")), "category_id = 'c1' AND deleted_at IS NULL", {});
  expect_as_reference(value_of(media_list(vault().state, "c2")), "category_id = 'c2' AND deleted_at IS NULL", {});
  for (const char* filter : {"photos", "videos", "favorites"}) {
    const std::string where = std::string(filter) == "photos"   ? "deleted_at IS NULL AND kind = 'photo'"
                              : std::string(filter) == "videos" ? "deleted_at IS NULL AND kind = 'video'"
                                                                : "deleted_at IS NULL AND favorite = 1";
    expect_as_reference(value_of(media_list_filtered(vault().state, filter)), where, {});
  }
  const auto recent = value_of(media_list_filtered(vault().state, "recent"));
  ASSERT_EQ(recent.size(), 60u);
  for (const auto& item : recent) {
    EXPECT_EQ(item.tags, vault().with_db([&](Database& db) { return tags_for_media(db, item.media.id).value(); }));
  }
}

TEST_P(ListingTags, TheJsonAnswerIsThatOfTheList) {
  add_media("a", "c1", 120);
  EXPECT_EQ(value_of(media_list_json(vault().state, "c1")).text, to_ascii_json(value_of(media_list(vault().state, "c1"))));
  for (const char* filter : {"recent", "photos", "videos", "favorites"}) {
    EXPECT_EQ(value_of(media_list_filtered_json(vault().state, filter)).text,
              to_ascii_json(value_of(media_list_filtered(vault().state, filter))))
        << filter;
  }
  EXPECT_EQ(value_of(media_list_json(vault().state, "nobody")).text, "[]");
  EXPECT_EQ(error_of(media_list_filtered_json(vault().state, "Recent")), "filtre inconnu");
}

// The items of JSON arrays written by the listing, joined into one array's text.
std::string joined_arrays(const std::vector<std::string>& arrays) {
  std::string joined = "[";
  for (const std::string& array : arrays) {
    const std::string_view items = std::string_view(array).substr(1, array.size() - 2);
    if (!items.empty() && joined.size() > 1) joined.push_back(',');
    joined += items;
  }
  return joined + "]";
}

// A long listing offers its media to the flush as it writes them, items without the array's
// brackets; the items taken, followed by the answer's, are the whole listing. A short one leaves
// them all to the answer, and one that fails after the flush took some still answers its error.
TEST_P(ListingTags, ALongListingGoesInPartsThatJoinIntoTheWholeListing) {
  add_media("a", "c1", 15000);
  constexpr std::size_t kPartBytes = 1024 * 1024;
  std::vector<std::string> parts;
  const ArrayFlush to_parts = [&](std::string_view items) {
    EXPECT_TRUE(items.starts_with("{") && items.ends_with("}"));
    if (items.size() < kPartBytes) return false;
    parts.push_back("[" + std::string(items) + "]");
    return true;
  };
  const auto in_parts = [&](auto&& list) {
    parts.clear();
    std::string last = value_of(list()).text;
    for (const std::string& part : parts) {
      EXPECT_GE(part.size(), kPartBytes);
      EXPECT_LT(part.size(), kPartBytes + 4096);
    }
    parts.push_back(std::move(last));
    return joined_arrays(parts);
  };
  const std::string whole = value_of(media_list_json(vault().state, "c1")).text;
  ASSERT_GT(whole.size(), 3 * kPartBytes);
  EXPECT_EQ(in_parts([&] { return media_list_json(vault().state, "c1", &to_parts); }), whole);
  EXPECT_GE(parts.size(), 4u);
  EXPECT_EQ(in_parts([&] { return media_list_filtered_json(vault().state, "photos", &to_parts); }),
            value_of(media_list_filtered_json(vault().state, "photos")).text);

  add_media("b", "c2", 40);
  EXPECT_EQ(in_parts([&] { return media_list_json(vault().state, "c2", &to_parts); }),
            value_of(media_list_json(vault().state, "c2")).text);
  EXPECT_EQ(parts.size(), 1u) << "the answer alone";

  // a100 comes late in the listing, newest first.
  vault().exec("UPDATE media SET rating = 'many' WHERE id = 'a100'");
  parts.clear();
  EXPECT_EQ(error_of(media_list_json(vault().state, "c1", &to_parts)), "Invalid column type Text at index: 5, name: rating");
  EXPECT_FALSE(parts.empty());
}

// Values that the program never writes make the listing ask tags_for_media media by media, and
// answer what it answers, error texts included.
struct SpoiltCase {
  const char* what;
  const char* sql;
  const char* error;  // "(ok)": the listing answers as the reference
};

const SpoiltCase kSpoilt[] = {
    {"a tag of no listed media with a blob name", "UPDATE tags SET name = CAST('x' AS BLOB) WHERE id = 't-free'",
     "(ok)"},
    {"a tag of no listed media without id", "UPDATE tags SET id = NULL WHERE id = 't-free'", "(ok)"},
    {"a link whose media id is a blob", "UPDATE media_tags SET media_id = CAST(media_id AS BLOB) WHERE media_id = 'a4'",
     "(ok)"},
    {"a listed tag with a blob name", "UPDATE tags SET name = CAST(name AS BLOB) WHERE id = 't1'",
     "Invalid column type Blob at index: 1, name: name"},
    {"a listed tag whose name is not UTF-8", "UPDATE tags SET name = CAST(x'41ff' AS TEXT) WHERE id = 't1'",
     "Conversion error from type Text at index: 1, invalid utf-8"},
    {"a listed tag and its links with a blob id",
     "UPDATE tags SET id = CAST(id AS BLOB) WHERE id = 't1'; "
     "UPDATE media_tags SET tag_id = CAST(tag_id AS BLOB) WHERE tag_id = 't1'",
     "Invalid column type Blob at index: 0, name: id"},
    {"no tag table", "DROP TABLE tags", "no such table: tags"},
    {"no link table", "DROP TABLE media_tags", "no such table: media_tags"},
};

TEST_P(ListingTags, AnswerAsTheTagQueryOfEachMediaOnValuesTheProgramNeverWrites) {
  for (const SpoiltCase& c : kSpoilt) {
    SCOPED_TRACE(c.what);
    renew();
    vault().add_tag("t-free", "libre");
    add_media("a", "c1", 30);
    // The statements kept by a first listing must not hide the change either.
    ASSERT_EQ(error_of(media_list(vault().state, "c1")), "(ok)");
    vault().with_db([&](Database& db) { ASSERT_TRUE(db.execute_batch(c.sql)) << c.sql; });
    const auto list = media_list(vault().state, "c1");
    EXPECT_EQ(error_of(list), c.error);
    EXPECT_EQ(error_of(media_list_json(vault().state, "c1")), c.error);
    if (list) expect_as_reference(*list, "category_id = 'c1' AND deleted_at IS NULL", {});
  }
}

// A media's tags are asked right after its row: a failure of an earlier media's tags wins over
// a later row that cannot be read, and a row that cannot be read over a later media's tags.
TEST_P(ListingTags, TheFirstFailureInListingOrderAnswers) {
  add_media("a", "c1", 12);
  vault().exec(
      "UPDATE tags SET name = CAST(name AS BLOB) WHERE id IN (SELECT tag_id FROM media_tags WHERE media_id = 'a10')");
  vault().exec("UPDATE media SET rating = 'many' WHERE id = 'a4'");
  // a10 was imported after a4: its tags come first.
  EXPECT_EQ(error_of(media_list(vault().state, "c1")), "Invalid column type Blob at index: 1, name: name");
  vault().exec("UPDATE media SET imported_at = 9999 WHERE id = 'a4'");
  EXPECT_EQ(error_of(media_list(vault().state, "c1")), "Invalid column type Text at index: 5, name: rating");
}

// A large listing keeps every link in memory for the next listings; any change of the database
// drops it, so that every listing answers the catalogue as it is at that moment.
TEST_P(ListingTags, AListingAfterAChangeAnswersTheCatalogueAsItIsThen) {
  add_media("a", "c1", 300);
  const std::string where = "category_id = 'c1' AND deleted_at IS NULL";
  expect_as_reference(value_of(media_list(vault().state, "c1")), where, {});
  const char* const changes[] = {
      "INSERT INTO media_tags (media_id, tag_id) VALUES ('a3', 't4')",  // a media that had no tag
      "DELETE FROM media_tags WHERE media_id = 'a1'",
      "UPDATE tags SET name = 'zzz' WHERE id = 't1'",  // another place in name order
      "DELETE FROM tags WHERE id = 't2'",              // its links fall out
      "INSERT INTO media (id, category_id, kind, object_path, original_hash, size_bytes, favorite, imported_at) "
      "VALUES ('late', 'c1', 'photo', 'o', 'h-late', 1, 0, 5000)",
      "INSERT INTO media_tags (media_id, tag_id) VALUES ('late', 't0')",
      "UPDATE media SET id = 'a4-renamed' WHERE id = 'a4'",  // its links now name no media
      "UPDATE media SET deleted_at = 9 WHERE id = 'a5'",
      // Changes that leave the links in memory as they are, and those that move a media's rowid.
      "UPDATE media SET rating = 5, favorite = 1, name = 'autre' WHERE id = 'a7'",
      "UPDATE media SET category_id = 'c2' WHERE id = 'a8'",
      "UPDATE media SET imported_at = 1 WHERE id = 'a10'",
      "UPDATE media SET rowid = rowid + 100000 WHERE id = 'a11'",
      "INSERT OR REPLACE INTO media (id, category_id, kind, object_path, original_hash, size_bytes, favorite, "
      "imported_at) VALUES ('a13', 'c1', 'photo', 'o', 'h-a13', 1, 0, 4000)",
      "UPDATE OR IGNORE media_tags SET media_id = 'a14' WHERE media_id = 'a16'",
      // Most media at once, and every one.
      "UPDATE media SET favorite = 1 - favorite WHERE rowid % 4 != 0",
      "UPDATE media SET name = name || '!'",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    vault().exec(change);
    expect_as_reference(value_of(media_list(vault().state, "c1")), where, {});
    EXPECT_EQ(value_of(media_list_json(vault().state, "c1")).text, to_ascii_json(value_of(media_list(vault().state, "c1"))));
    for (const char* filter : {"recent", "favorites"}) {
      EXPECT_EQ(value_of(media_list_filtered_json(vault().state, filter)).text,
                to_ascii_json(value_of(media_list_filtered(vault().state, filter))))
          << filter;
    }
  }
}

// The links in memory find each media by its rowid, whatever the rowids are.
TEST_P(ListingTags, MediaOfAnyRowidsGetTheirOwnTags) {
  const char* const rowids[] = {
      "1000000000000 + rowid",                           // one run far from 1
      "rowid - 150",                                     // across zero
      "rowid * 1000",                                    // gaps
      "CASE WHEN rowid % 2 = 0 THEN -9223372036854775807 + rowid ELSE 9223372036854775000 + rowid END",
  };
  for (const char* rowid : rowids) {
    SCOPED_TRACE(rowid);
    renew();
    add_media("a", "c1", 300);
    vault().exec("UPDATE media SET rowid = " + std::string(rowid));
    expect_as_reference(value_of(media_list(vault().state, "c1")), "category_id = 'c1' AND deleted_at IS NULL", {});
    expect_as_reference(value_of(media_list_filtered(vault().state, "photos")),
                        "deleted_at IS NULL AND kind = 'photo'", {});
    // Twice: the second with the links kept from the first.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(value_of(media_list_json(vault().state, "c1")).text,
                to_ascii_json(value_of(media_list(vault().state, "c1"))));
      vault().exec("UPDATE media SET rating = 5 - rating WHERE id IN ('a3', 'a200')");
    }
  }
}

// A listing of many media is read beside its writing: the first failure in listing order still
// answers alone, whether the tags of an earlier media or a later row fail.
TEST_P(ListingTags, TheFirstFailureInListingOrderAnswersInALargeListing) {
  // One in eleven is in the trash.
  add_media("a", "c1", static_cast<int>(kListingRowsForTwoThreads * 12 / 10));
  vault().add_tag("t-bad", "mauvais");
  vault().link("a800", "t-bad");
  vault().exec("UPDATE tags SET name = CAST(name AS BLOB) WHERE id = 't-bad'");
  vault().exec("UPDATE media SET rating = 'many' WHERE id = 'a600'");
  // a800 was imported after a600: its tags come first.
  EXPECT_EQ(error_of(media_list(vault().state, "c1")), "Invalid column type Blob at index: 1, name: name");
  EXPECT_EQ(error_of(media_list_json(vault().state, "c1")), "Invalid column type Blob at index: 1, name: name");
  vault().exec("UPDATE media SET imported_at = 99999 WHERE id = 'a600'");
  EXPECT_EQ(error_of(media_list(vault().state, "c1")), "Invalid column type Text at index: 5, name: rating");
  // With every tag readable, the links may be read into memory; the row still fails.
  vault().exec("DELETE FROM tags WHERE id = 't-bad'");
  vault().exec("UPDATE media SET imported_at = 1100 WHERE id = 'a600'");
  EXPECT_EQ(error_of(media_list_json(vault().state, "c1")), "Invalid column type Text at index: 5, name: rating");
  EXPECT_EQ(error_of(media_list_filtered_json(vault().state, "photos")),
            "Invalid column type Text at index: 5, name: rating");
  vault().exec("UPDATE media SET rating = 1 WHERE id = 'a600'");
  expect_as_reference(value_of(media_list(vault().state, "c1")), "category_id = 'c1' AND deleted_at IS NULL", {});
  EXPECT_EQ(value_of(media_list_json(vault().state, "c1")).text, to_ascii_json(value_of(media_list(vault().state, "c1"))));
}

// ---- a listing without a second thread ----

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Bytes of address space the process holds, from /proc/self/status.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  return 0;
}

// Where no thread can be started (here: no address space left for another stack), a listing
// large enough for two threads is read and written on one, and answers the same.
TEST(ListingThreads, ALargeListingAnswersTheSameWhenNoThreadStarts) {
  test::UnlockedVault vault;
  vault.add_tag("t0", "mer");
  vault.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "INSERT INTO media (id, category_id, kind, object_path, original_hash, size_bytes, favorite, imported_at) "
      "SELECT 'm' || i, 'c', 'photo', 'o' || i, 'h' || i, 1, 0, i FROM n",
      {kListingRowsForTwoThreads + 100});
  vault.exec("INSERT INTO media_tags (media_id, tag_id) SELECT id, 't0' FROM media WHERE rowid % 2 = 0");
  const std::string expected = value_of(media_list_json(vault.state, "c")).text;
  ASSERT_EQ(expected, to_ascii_json(value_of(media_list(vault.state, "c"))));
  const auto listing_without_threads = [&] {
    // Room for the answer, not for another stack of 8 MiB.
    const rlimit limit{address_space_in_use() + 6 * 1024 * 1024, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    // Threads that wait hold the stacks that the C library keeps for reuse, until no more start.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> holders;
    while (true) {
      try {
        holders.emplace_back([&] {
          std::unique_lock lock(mutex);
          released.wait(lock, [&] { return release; });
        });
      } catch (const std::system_error&) {
        break;
      }
      if (holders.size() > 64) std::_Exit(2);
    }
    const auto json = media_list_json(vault.state, "c");
    const bool same = json && json->text == expected;
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    for (std::thread& holder : holders) holder.join();
    std::_Exit(same ? 0 : 1);
  };
  EXPECT_EXIT(listing_without_threads(), testing::ExitedWithCode(0), "");
}
#endif

// ---- statements kept from one listing to the next ----

TEST(ListingStatements, AListingRunAgainSeesTheChangesAndItsOwnParameter) {
  test::UnlockedVault vault;
  vault.add_media(test::media("x1", "c1", 1));
  vault.add_media(test::media("y1", "c2", 2));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c1"))), (Ids{"x1"}));
    EXPECT_EQ(ids_of(value_of(media_list(vault.state, "c2"))), (Ids{"y1"}));
  }
  vault.add_media(test::media("x2", "c1", 3));
  vault.add_tag("t", "mer");
  vault.link("x1", "t");
  const auto list = value_of(media_list(vault.state, "c1"));
  EXPECT_EQ(ids_of(list), (Ids{"x2", "x1"}));
  EXPECT_EQ(list[1].tags, (std::vector<TagRow>{{"t", "mer"}}));
}

TEST(ListingStatements, AListingAfterItsTableIsGoneAnswersTheDatabasesText) {
  test::UnlockedVault vault;
  vault.add_media(test::media("m1", "c", 1));
  ASSERT_EQ(error_of(media_list(vault.state, "c")), "(ok)");
  ASSERT_EQ(error_of(media_list_filtered(vault.state, "recent")), "(ok)");
  vault.exec("ALTER TABLE media RENAME TO media_old");
  EXPECT_EQ(error_of(media_list(vault.state, "c")), "no such table: media");
  EXPECT_EQ(error_of(media_list_filtered(vault.state, "recent")), "no such table: media");
}

}  // namespace
}  // namespace ferrolanth
