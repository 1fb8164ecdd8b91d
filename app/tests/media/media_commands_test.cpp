// The media pipeline's commands as the page drives them, through the dispatcher on a real vault:
// import, listing, tokens, the media scheme and the lock.
#include <gtest/gtest.h>

#include <string>

#include "import/media_fixtures.hpp"
#include "lib/media_scheme.hpp"
#include "support/media_body.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::args;
using test::invoke;

class MediaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
    // category_create answers the new category's id as a JSON string.
    category = json::parse(invoke(*app, "category_create", args({{"name", "Vacances"}, {"confidentiality", "NORMAL"}}))
                               .value())
                   .get<std::string>();
    photo = sources / "IMG_0042.JPG";
    test::write_bytes(photo, test::encode(test::solid(640, 480, {30, 60, 90}).get(), ".jpg"));
  }

  fs::path make_video() {
    const fs::path video = sources / "clip.mp4";
    test::write_test_clip(video);
    return video;
  }

  // Imports through the dispatcher, with the arguments named as the page sends them.
  test::CallResult import(const fs::path& path) {
    return invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", path.string()}}));
  }

  json list() { return json::parse(invoke(*app, "media_list", args({{"categoryId", category}})).value()); }

  // Counts the files under one folder of the vault.
  std::size_t files_in(const std::string& folder) { return test::files_under(vault.vault_dir / folder); }

  // Members are initialised in declaration order, so tmp exists before vault is built on it.
  test::TempDir tmp, sources;
  std::shared_ptr<test::RecordingAppHandle> app = test::make_app();
  test::TestVault vault{tmp};
  std::string category;
  fs::path photo;
};

TEST_F(MediaCommands, ImportsListsAndServesPhotosAndVideos) {
  const fs::path video = make_video();
  const auto photo_id = import(photo);
  const auto video_id = import(video);
  ASSERT_TRUE(photo_id.ok()) << photo_id.error();
  ASSERT_TRUE(video_id.ok()) << video_id.error();

  // Listed newest first, each with its thumbnail path and without naming the source.
  const json media = list();
  ASSERT_EQ(media.size(), 2u);
  for (const auto& item : media) {
    EXPECT_TRUE(item.at("thumbnail_path").is_string()) << item.dump();
    // The object path has a six-character folder prefix, followed by the id and ".enc".
    EXPECT_EQ(item.at("object_path").get<std::string>().substr(6), item.at("id").get<std::string>() + ".enc");
  }
  // Gives a null json when no item has that kind, so the .at calls below throw and fail the test.
  const auto by_kind = [&](const std::string& kind) {
    for (const auto& item : media)
      if (item.at("kind") == kind) return item;
    return json();
  };
  EXPECT_EQ(by_kind("photo").at("name"), "IMG_0042");
  EXPECT_EQ(by_kind("photo").at("mime"), "image/jpeg");
  EXPECT_EQ(by_kind("video").at("name"), "clip");
  EXPECT_EQ(by_kind("video").at("mime"), "video/mp4");

  // Saved: the snapshot holds both rows and their audit rows.
  const auto saved = vault.snapshot();
  EXPECT_EQ(saved.media.size(), 2u);
  EXPECT_EQ(vault.last_audit_event(), "media_import");

  // A token opens the stream byte for byte and the thumbnail.
  for (const auto& [id, source, width] : {std::tuple{json::parse(photo_id.value()), photo, 400},
                                          std::tuple{json::parse(video_id.value()), video, 400}}) {
    const auto token = invoke(*app, "request_media_token", args({{"mediaId", id}}));
    ASSERT_TRUE(token.ok()) << token.error();
    const std::string t = json::parse(token.value()).get<std::string>();
    // Without a Range header the whole stream answers 200, matching the source byte for byte.
    auto stream = handle_media_request(*app, MediaRequest{"/stream/" + t, std::nullopt});
    EXPECT_EQ(stream.status, 200);
    EXPECT_TRUE(test::whole_body(stream) == test::read_bytes(source));
    // The range 100-199 is inclusive: 206 with the 100 bytes starting at offset 100.
    const auto part = handle_media_request(*app, MediaRequest{"/stream/" + t, "bytes=100-199"});
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == test::read_bytes(source).substr(100, 100));
    const auto thumb = handle_media_request(*app, MediaRequest{"/thumb/" + t, std::nullopt});
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(test::decode_jpeg(thumb.body).width, width);

    // Revoking the media withdraws the token.
    EXPECT_EQ(invoke(*app, "revoke_media_token", args({{"mediaId", id}})).value(), "null");
    // After revoking, the thumb path answers the invalid-token body.
    EXPECT_EQ(handle_media_request(*app, MediaRequest{"/thumb/" + t, std::nullopt}).body, "token invalide ou expiré");
  }
}

TEST_F(MediaCommands, RefusesDuplicatesUntilTheFirstIsTrashed) {
  const auto first = import(photo);
  ASSERT_TRUE(first.ok());
  const std::size_t before = files_in("objects");
  EXPECT_EQ(import(photo).error(), "ce fichier est déjà présent dans le coffre");
  EXPECT_EQ(files_in("objects"), before);
  // A soft delete lets the same content in again, under a new id.
  ASSERT_EQ(invoke(*app, "media_soft_delete", args({{"mediaId", json::parse(first.value())}})).value(), "null");
  const auto again = import(photo);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(again.value(), first.value());
  // The list shows only the active row, not the one in the trash.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(MediaCommands, RefusesUnreadableOrUnknownFilesWritingNothing) {
  const fs::path text = sources / "notes.txt";
  test::write_bytes(text, "plain words\n");
  // Audit rows are counted after setup, because the unlock and category_create have already added
  // rows.
  const auto audit_rows = vault.snapshot().audit_log.size();
  EXPECT_EQ(import(text).error(), "type de fichier non pris en charge");
  EXPECT_EQ(import(sources / "missing.jpg").error(), "erreur disque");
  EXPECT_EQ(files_in("objects"), 0u);
  EXPECT_EQ(files_in("thumbnails"), 0u);
  EXPECT_EQ(vault.snapshot().audit_log.size(), audit_rows);
  EXPECT_TRUE(list().empty());
}

TEST_F(MediaCommands, ALockEmptiesTheTokensAndRefusesImports) {
  const auto id = json::parse(import(photo).value());
  const std::string token = json::parse(invoke(*app, "request_media_token", args({{"mediaId", id}})).value());
  ASSERT_EQ(handle_media_request(*app, MediaRequest{"/stream/" + token, std::nullopt}).status, 200);

  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  // The lock empties the token table.
  EXPECT_TRUE(test::state_of(*app).media_tokens.lock()->empty());
  const auto after_lock = handle_media_request(*app, MediaRequest{"/stream/" + token, std::nullopt});
  EXPECT_EQ(after_lock.status, 403);
  EXPECT_EQ(after_lock.body, "token invalide ou expiré");
  // The source does not exist, yet the answer is the lock error, which is checked first.
  EXPECT_EQ(import(sources / "clip.mp4").error(), "coffre verrouillé");
  EXPECT_EQ(invoke(*app, "request_media_token", args({{"mediaId", id}})).error(), "coffre verrouillé");
  // Revoking while locked still answers null.
  EXPECT_EQ(invoke(*app, "revoke_media_token", args({{"mediaId", id}})).value(), "null");

  // After a new unlock, the earlier token still opens nothing.
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  // The table emptied at the lock is not refilled by the new unlock, so the earlier token still
  // gets 403.
  EXPECT_EQ(handle_media_request(*app, MediaRequest{"/stream/" + token, std::nullopt}).status, 403);
}

}  // namespace
}  // namespace ferrolanth
