// The whole road of a session, headless and through the dispatcher only (media rows go in through
// the database until they are imported): create, unlock, catalogue changes, every listing, the
// audit log, lock, and an unlock that finds everything as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

using nlohmann::json;
using namespace ferrolanth::test;

// The JSON value of a call that must succeed.
json call(AppHandle& app, const std::string& command, const json& arguments = json::object()) {
  // invoke takes the arguments as JSON text and answers JSON text, which is parsed here; on
  // failure the EXPECT records the command, its arguments and the error, and a null json is
  // returned so that the test goes on and fails at its later checks rather than on parsing an
  // error message.
  auto result = invoke(app, command, arguments.dump());
  EXPECT_TRUE(result.ok()) << command << " " << arguments.dump() << ": " << result.error();
  return result.ok() ? json::parse(result.value()) : json();
}

// Inserts a media row as an import would, with distinct times so that "newest first" is defined.
void insert_media(AppState& state, const std::string& id, const std::string& category_id, const std::string& kind,
                  std::int64_t imported_at) {
  // The guard holds the database as an optional; the ASSERTs here leave only this helper, so a
  // failed insert shows up later as a wrong count in a listing.
  auto db = state.db.lock();
  ASSERT_TRUE(db->has_value());
  // Only the eight placeholders vary: for id "p3" the name is "name p3", the object path
  // "ob/je/p3.enc" and the hash "hash-p3"; every row has no album, rating 0, size 10, is not a
  // favourite and is not in the trash.
  auto inserted = (*db)->execute(
      "INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
      "original_hash, size_bytes, favorite, imported_at, deleted_at) "
      "VALUES (?1, ?2, NULL, ?3, ?4, 0, ?5, ?6, NULL, ?7, 10, 0, ?8, NULL)",
      {id, category_id, kind, "name " + id, kind == "photo" ? "image/jpeg" : "video/mp4", "ob/je/" + id + ".enc",
       "hash-" + id, imported_at});
  ASSERT_TRUE(inserted.has_value()) << inserted.error();
}

// Keeps the listing's order, so the checks below can compare whole orders; at throws on an item
// with no "id".
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(item.at("id").get<std::string>());
  return ids;
}

TEST(FullRoad, ASessionSurvivesLockAndUnlockUnchanged) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // Direct access to the state lets rows be inserted without importing and lets the token table be
  // counted.
  AppState& state = test::state_of(*app);

  EXPECT_EQ(call(*app, "vault_is_initialized", {{"vaultDir", vault.vault_dir.string()}}), true);
  // A successful unlock answers the JSON text "null", compared as it stands.
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");

  // Categories.
  const std::string holidays = call(*app, "category_create", {{"name", "Vacances"}, {"confidentiality", "NORMAL"}});
  const std::string secret = call(*app, "category_create",
                                  {{"name", "Secret"}, {"parentId", holidays}, {"confidentiality", "ULTRA_PRIVATE"}});
  const std::string doomed = call(*app, "category_create", {{"name", "Old"}, {"confidentiality", "PRIVATE"}});
  ASSERT_FALSE(holidays.empty());
  // The padded name is never read back: this category and its row "gone" are deleted before the
  // listings.
  call(*app, "category_rename", {{"categoryId", doomed}, {"name", "  Ancien  "}});

  // 64 photos and 2 videos, imported one second apart; the newest is v2.
  const std::int64_t base = unix_now() - 1000;
  // The photos get base to base+63 and the videos base+100 and base+101; the real import below is
  // stamped about 1000 seconds later, so it is the newest row.
  for (int i = 0; i < 64; ++i) insert_media(state, "p" + std::to_string(i), holidays, "photo", base + i);
  insert_media(state, "v1", secret, "video", base + 100);
  insert_media(state, "v2", secret, "video", base + 101);
  insert_media(state, "gone", doomed, "photo", base + 102);

  // One real import: a file that sniffs as PNG but does not decode is kept without thumbnail.
  const auto png = tmp / "IMG_0042.png";
  // The eight signature bytes are followed by plain text, so the file is taken as a PNG but yields
  // no thumbnail.
  write_bytes(png, std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image");
  const std::string imported =
      call(*app, "import_media", {{"categoryId", secret}, {"albumId", nullptr}, {"srcPath", png.string()}});
  ASSERT_EQ(imported.size(), 36u);
  // The same file a second time is refused as already in the vault, even with albumId left out.
  EXPECT_EQ(invoke(*app, "import_media", args({{"categoryId", secret}, {"srcPath", png.string()}})).error(),
            "ce fichier est déjà présent dans le coffre");
  // Each request adds one entry to state.media_tokens, and revoking it empties the table again.
  const std::string token = call(*app, "request_media_token", {{"mediaId", imported}});
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(state.media_tokens.lock()->size(), 1u);
  EXPECT_EQ(call(*app, "revoke_media_token", {{"mediaId", imported}}), nullptr);
  EXPECT_TRUE(state.media_tokens.lock()->empty());
  call(*app, "request_media_token", {{"mediaId", imported}});  // left for the lock to drop

  // Editing.
  call(*app, "media_set_rating", {{"mediaId", "p3"}, {"rating", 5}});
  // A rating outside 0 to 5 is refused, and p3 keeps its 5.
  EXPECT_EQ(invoke(*app, "media_set_rating", args({{"mediaId", "p3"}, {"rating", 6}})).error(),
            "la note doit être comprise entre 0 et 5");
  call(*app, "media_set_favorite", {{"mediaId", "p5"}, {"favorite", true}});
  call(*app, "media_set_favorite", {{"mediaId", "v1"}, {"favorite", true}});
  // The name is trimmed to "Plage"; an all-blank name becomes null, as checked for p4 below.
  call(*app, "media_rename", {{"mediaId", "p3"}, {"name", "  Plage  "}});
  call(*app, "media_rename", {{"mediaId", "p4"}, {"name", "   "}});
  const std::string beach = call(*app, "tag_get_or_create", {{"name", "plage"}});
  // Names are trimmed before lookup, so " plage " finds the existing tag.
  EXPECT_EQ(call(*app, "tag_get_or_create", {{"name", " plage "}}), beach);
  const std::string sun = call(*app, "tag_get_or_create", {{"name", "soleil"}});
  call(*app, "media_tag_add", {{"mediaId", "p3"}, {"tagId", beach}});
  call(*app, "media_tag_add", {{"mediaId", "p3"}, {"tagId", sun}});
  call(*app, "media_tag_add", {{"mediaId", "p3"}, {"tagId", sun}});  // an existing link stays one
  // The link is added and then removed, so p6 lists an empty tag array.
  call(*app, "media_tag_add", {{"mediaId", "p6"}, {"tagId", sun}});
  call(*app, "media_tag_remove", {{"mediaId", "p6"}, {"tagId", sun}});
  // p0 moves to the trash, so it is missing from the counts and listings below.
  call(*app, "media_soft_delete", {{"mediaId", "p0"}});
  call(*app, "category_delete", {{"categoryId", doomed}});

  // Listings.
  const json categories = call(*app, "category_list");
  ASSERT_EQ(categories.size(), 2u);
  for (const auto& c : categories) {
    if (c.at("id") == holidays) {
      EXPECT_EQ(c.at("name"), "Vacances");
      EXPECT_EQ(c.at("parent_id"), nullptr);
      // The two categories left are Vacances and its child Secret.
      EXPECT_EQ(c.at("media_count"), 63);  // p0 is in the trash
    } else {
      EXPECT_EQ(c.at("id"), secret);
      EXPECT_EQ(c.at("parent_id"), holidays);
      EXPECT_EQ(c.at("confidentiality"), "ULTRA_PRIVATE");
      // The three rows are v1, v2 and the import.
      EXPECT_EQ(c.at("media_count"), 3);
    }
  }

  const json recent = call(*app, "media_list_filtered", {{"filter", "recent"}});
  // The listing stops at 60 rows: the import, v2, v1 and 57 photos from p63 down to p7.
  ASSERT_EQ(recent.size(), 60u);
  EXPECT_EQ(ids_of(recent).front(), imported);
  // The name is the file name without its extension, and the undecodable file has no thumbnail.
  EXPECT_EQ(recent.front().at("name"), "IMG_0042");
  EXPECT_EQ(recent.front().at("thumbnail_path"), nullptr);
  EXPECT_EQ(ids_of(recent)[1], "v2");
  EXPECT_EQ(ids_of(recent)[2], "v1");
  EXPECT_EQ(ids_of(recent)[3], "p63");
  EXPECT_EQ(ids_of(recent).back(), "p7");  // the import, 2 videos and p63 down to p7

  // 63 photos p1 to p63 plus the imported PNG give 64; p0 is in the trash and "gone" left with its
  // category.
  EXPECT_EQ(call(*app, "media_list_filtered", {{"filter", "photos"}}).size(), 64u);
  EXPECT_EQ(ids_of(call(*app, "media_list_filtered", {{"filter", "videos"}})), (std::vector<std::string>{"v2", "v1"}));
  // Newest first: v1 (base+100) comes before p5 (base+5).
  EXPECT_EQ(ids_of(call(*app, "media_list_filtered", {{"filter", "favorites"}})),
            (std::vector<std::string>{"v1", "p5"}));
  // Filter names are case-sensitive.
  EXPECT_EQ(invoke(*app, "media_list_filtered", args({{"filter", "Recent"}})).error(), "filtre inconnu");
  EXPECT_EQ(ids_of(call(*app, "media_list", {{"categoryId", secret}})),
            (std::vector<std::string>{imported, "v2", "v1"}));
  EXPECT_TRUE(call(*app, "media_list", {{"categoryId", doomed}}).empty());

  const json holiday_media = call(*app, "media_list", {{"categoryId", holidays}});
  ASSERT_EQ(holiday_media.size(), 63u);
  for (const auto& m : holiday_media) {
    if (m.at("id") == "p3") {
      EXPECT_EQ(m.at("rating"), 5);
      EXPECT_EQ(m.at("name"), "Plage");
      EXPECT_EQ(m.at("tags"), json::parse(R"([{"id":")" + beach + R"(","name":"plage"},{"id":")" + sun +
                                           R"(","name":"soleil"}])"));
    }
    if (m.at("id") == "p4") {
      EXPECT_EQ(m.at("name"), nullptr);
    }
    if (m.at("id") == "p6") {
      EXPECT_EQ(m.at("tags"), json::array());
    }
  }
  // soleil stays in the tag list although it was removed from p6.
  EXPECT_EQ(call(*app, "tag_list"),
            json::parse(R"([{"id":")" + beach + R"(","name":"plage"},{"id":")" + sun + R"(","name":"soleil"}])"));

  // The audit log, newest first; a negative limit gives every row.
  const json audit = call(*app, "audit_log_list", {{"limit", -1}});
  std::vector<std::string> events;
  for (const auto& row : audit) events.push_back(row.at("event"));
  // Seven rows: only the unlock, the three creations, the real import, the trashing and the
  // deletion write one; ratings, renames, favourites, tags, tokens and the inserted rows write
  // none.
  EXPECT_EQ(events, (std::vector<std::string>{"category_deleted", "media_trashed", "media_import", "category_created",
                                              "category_created", "category_created", "unlock_success"}));
  // Ids count up from 1, so the seventh row has id 7.
  EXPECT_EQ(audit.front().at("id"), 7);
  // Row 2 is the import of a photo; row 3 is the newest creation, the PRIVATE category.
  EXPECT_EQ(audit[2].at("detail"), "photo");
  EXPECT_EQ(audit[3].at("detail"), "PRIVATE");
  EXPECT_EQ(call(*app, "audit_log_list", {{"limit", 2}}).size(), 2u);
  // A limit of 0 gives no rows, unlike -1.
  EXPECT_TRUE(call(*app, "audit_log_list", {{"limit", 0}}).empty());

  // Lock, then unlock again: every listing answers the same, and audit ids go on.
  const json before = {call(*app, "category_list"), call(*app, "media_list_filtered", {{"filter", "recent"}}),
                       call(*app, "media_list", {{"categoryId", holidays}}), call(*app, "tag_list"),
                       call(*app, "audit_log_list", {{"limit", -1}})};
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  // The token left earlier is dropped by the lock.
  EXPECT_TRUE(state.media_tokens.lock()->empty());
  // While the vault is locked, catalogue commands answer the locked-vault error.
  EXPECT_EQ(invoke(*app, "category_list").error(), "coffre verrouillé");
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  const json after_audit = call(*app, "audit_log_list", {{"limit", -1}});
  // Ids go on from the stored log: the lock gets 8 and the new unlock 9, rather than starting
  // again from 1.
  ASSERT_EQ(after_audit.size(), before[4].size() + 2);
  EXPECT_EQ(after_audit[0].at("event"), "unlock_success");
  EXPECT_EQ(after_audit[0].at("id"), 9);
  EXPECT_EQ(after_audit[1].at("event"), "lock");
  EXPECT_EQ(after_audit[1].at("id"), 8);
  // The two new audit rows are cut off, so that this group matches the one taken before the lock.
  const json after = {call(*app, "category_list"), call(*app, "media_list_filtered", {{"filter", "recent"}}),
                      call(*app, "media_list", {{"categoryId", holidays}}), call(*app, "tag_list"),
                      json(std::vector<json>(after_audit.begin() + 2, after_audit.end()))};
  EXPECT_EQ(after, before);
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

}  // namespace
}  // namespace ferrolanth
