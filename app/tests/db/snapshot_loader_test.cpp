/*
 * Tests insert_snapshot, running each test once per LoadThreads value. Loading a JSON snapshot
 * into a freshly opened catalogue must read back equal through read_snapshot, leave the media
 * indexes in force, and fail with the same message whichever thread count is used. large_catalogue
 * builds a fixed, deterministic catalogue with thousands of rows. reordered_json writes the same
 * lists under a different key order, so each result is checked not to depend on where a list sits
 * in the document.
 */
#include "db/snapshot_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/records.hpp"
#include "db/snapshot.hpp"

namespace ferrolanth {
namespace {

// Both ways of loading must give the same answers.
class SnapshotLoader : public testing::TestWithParam<LoadThreads> {
 protected:
  // Each call opens its own catalogue, so cases never see each other's rows. The answer is "ok" or
  // the loader's error text, so a whole case compares as one string, and loaded is filled only
  // after a successful insert.
  static std::string load(const std::string& document, VaultSnapshot* loaded = nullptr) {
    auto db = open_catalogue_db();
    EXPECT_TRUE(db) << db.error();
    auto r = insert_snapshot(*db, document, GetParam());
    if (r && loaded != nullptr) *loaded = read_snapshot(*db).value();
    return r ? std::string("ok") : r.error();
  }
};

// The name generator gives the instantiations readable suffixes instead of parameter indices.
INSTANTIATE_TEST_SUITE_P(Threads, SnapshotLoader, testing::Values(LoadThreads::Two, LoadThreads::One),
                         [](const auto& info) { return info.param == LoadThreads::Two ? "Two" : "One"; });

// A catalogue large enough for many batches of every list.
VaultSnapshot large_catalogue(int media) {
  VaultSnapshot s;
  s.categories = {{"c", std::nullopt, "Voyages", "PRIVATE", 1}};
  s.albums = {{"a", "c", "Été", 2}};
  // Media rows are patterned by index. An album goes on every third, a video on every tenth, a
  // name on odd ones, a favorite on every fourth, and a deletion on every fiftieth (0, 50, …,
  // 2500). Ids and hashes ("h" + index) are unique. Each media gets tags m % 40 and (m + 7) % 40,
  // which always differ, so there are 2 × media tag links with no repeated pair.
  for (int t = 0; t < 40; ++t) s.tags.push_back({"t" + std::to_string(t), "étiquette " + std::to_string(t)});
  for (int m = 0; m < media; ++m) {
    MediaRow row;
    row.id = "m" + std::to_string(m);
    row.category_id = "c";
    if (m % 3 == 0) row.album_id = "a";
    row.kind = m % 10 ? "photo" : "video";
    if (m % 2) row.name = "IMG_" + std::to_string(m) + ".jpg";
    row.rating = m % 6;
    row.mime = "image/jpeg";
    row.object_path = "ob/" + row.id;
    row.original_hash = "h" + std::to_string(m);
    row.size_bytes = 1000 + m;
    row.favorite = m % 4 == 0;
    row.imported_at = 1700000000 + m;
    if (m % 50 == 0) row.deleted_at = 1700100000;
    s.media.push_back(row);
    s.media_tags.push_back({row.id, "t" + std::to_string(m % 40)});
    s.media_tags.push_back({row.id, "t" + std::to_string((m + 7) % 40)});
  }
  for (int a = 0; a < media; ++a)
    s.audit_log.push_back({a + 1, 1700000000 + a, "media_import", a % 2 ? std::optional<std::string>("photo") : std::nullopt});
  return s;
}

// The snapshot's JSON with the lists in another order.
std::string reordered_json(const VaultSnapshot& s) {
  // Audit log comes first and media_tags last here, whereas to_json writes categories first and
  // audit_log last.
  std::string out = "{\"audit_log\":";
  append_json(out, s.audit_log);
  out += ",\"media\":";
  append_json(out, s.media);
  out += ",\"tags\":";
  append_json(out, s.tags);
  out += ",\"categories\":";
  append_json(out, s.categories);
  out += ",\"albums\":";
  append_json(out, s.albums);
  out += ",\"media_tags\":";
  append_json(out, s.media_tags);
  return out + "}";
}

TEST_P(SnapshotLoader, LoadsEveryRowOfALargeCatalogueInAnyMemberOrder) {
  const VaultSnapshot original = large_catalogue(3000);
  for (const std::string& document : {to_json(original), reordered_json(original)}) {
    VaultSnapshot loaded;
    ASSERT_EQ(load(document, &loaded), "ok");
    EXPECT_EQ(loaded, original);
  }
}

// Media 1 is active (1 % 50 ≠ 0) and holds hash "h1", so the final insert shows the partial unique
// index is enforced after the load.
TEST_P(SnapshotLoader, LeavesTheMediaIndexesInPlace) {
  auto db = open_catalogue_db().value();
  ASSERT_TRUE(insert_snapshot(db, to_json(large_catalogue(600)), GetParam()));
  auto q = db.query("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name").value();
  std::vector<std::string> indexes;
  while (q.next().value()) indexes.push_back(q.text(0).value() + ": " + q.text(1).value());
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "idx_media_category: CREATE INDEX idx_media_category ON media(category_id)",
                         "idx_media_hash_active: CREATE UNIQUE INDEX idx_media_hash_active ON media(original_hash) "
                         "WHERE deleted_at IS NULL",
                         "idx_media_listing_category: CREATE INDEX idx_media_listing_category ON media(deleted_at, "
                         "category_id, imported_at)",
                         "idx_media_listing_favorite: CREATE INDEX idx_media_listing_favorite ON media(deleted_at, "
                         "favorite, imported_at)",
                         "idx_media_listing_kind: CREATE INDEX idx_media_listing_kind ON media(deleted_at, kind, "
                         "imported_at)",
                         "idx_media_listing_recent: CREATE INDEX idx_media_listing_recent ON media(deleted_at, "
                         "imported_at)",
                     }));
  EXPECT_EQ(db.execute("INSERT INTO media (id, category_id, kind, object_path, original_hash, size_bytes, imported_at) "
                       "VALUES ('new', 'c', 'photo', 'o', 'h1', 1, 1)")
                .error(),
            "UNIQUE constraint failed: media.original_hash");
}

// The first failing row of a row-by-row load decides the answer, wherever it sits among the
// batches; the reader's refusal outranks any failed insert.
TEST_P(SnapshotLoader, AnswersAsARowByRowLoadWould) {
  struct Case {
    const char* what;
    void (*spoil)(VaultSnapshot&);
    const char* message;
  };
  // The same message is expected for both key orders. So the winning failure follows the table a
  // row belongs to, not where its list sits in the document. In the fifth case, for example,
  // audit_log comes first in the reordered text, yet the media_tags clash is reported.
  const Case cases[] = {
      {"an active hash repeated, then an id repeated",
       [](VaultSnapshot& s) {
         s.media[1701].original_hash = s.media[1201].original_hash;
         s.media[2501].id = s.media[3].id;
       },
       "UNIQUE constraint failed: media.original_hash"},
      {"an id repeated, then an active hash repeated",
       [](VaultSnapshot& s) {
         s.media[1701].id = s.media[3].id;
         s.media[2501].original_hash = s.media[1201].original_hash;
       },
       "UNIQUE constraint failed: media.id"},
      {"a trashed media sharing an active hash",
       [](VaultSnapshot& s) { s.media[2500].original_hash = s.media[1201].original_hash; }, "ok"},
      {"an active hash repeated, then a media tag repeated",
       [](VaultSnapshot& s) {
         s.media[2999].original_hash = s.media[1].original_hash;
         // Entry 4000 becomes a copy of entry 10, media 5's first link (m5, t5).
         s.media_tags[4000] = s.media_tags[10];
       },
       "UNIQUE constraint failed: media.original_hash"},
      {"a media tag repeated, then an audit id repeated",
       [](VaultSnapshot& s) {
         s.media_tags[4000] = s.media_tags[10];
         s.audit_log[2000].id = 1;
       },
       "UNIQUE constraint failed: media_tags.media_id, media_tags.tag_id"},
      {"a tag name repeated, then a media hash repeated",
       [](VaultSnapshot& s) {
         s.tags[30].name = s.tags[2].name;
         s.media[5].original_hash = s.media[1].original_hash;
       },
       "UNIQUE constraint failed: tags.name"},
  };
  for (const Case& c : cases) {
    VaultSnapshot s = large_catalogue(3000);
    c.spoil(s);
    EXPECT_EQ(load(to_json(s)), c.message) << c.what;
    EXPECT_EQ(load(reordered_json(s)), c.message) << c.what << ", lists reordered";
  }

  VaultSnapshot s = large_catalogue(3000);
  s.media[5].original_hash = s.media[1].original_hash;
  std::string document = to_json(s);
  // The document ends with "]}" from the audit_log list, so ",7" lands inside that array after its
  // last row. The parse error outranks the duplicated media hash that sits earlier in the text.
  // The document is one line, so rfind('7') + 1 is the 1-based column of the added digit.
  document.insert(document.size() - 2, ",7");  // after the last audit row
  EXPECT_EQ(load(document), "invalid type: integer `7`, expected struct AuditLogRow at line 1 column " +
                                std::to_string(document.rfind('7') + 1));
}

}  // namespace
}  // namespace ferrolanth
