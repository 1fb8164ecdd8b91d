#include "lib/media_scheme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "import/media_fixtures.hpp"
#include "lib/import_media.hpp"
#include "lib/lock.hpp"
#include "catcmds/unlocked_vault.hpp"
#include "storage/chunked_file.hpp"
#include "storage/paths.hpp"
#include "support/bytes.hpp"
#include "support/media_body.hpp"
#include "support/media_cases.hpp"
#include "support/recording_app_handle.hpp"
#include "support/served_vault.hpp"

namespace ferrolanth {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string header(const MediaResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "";
}

using test::video_content;

class MediaScheme : public ::testing::Test, protected test::ServedVault {
 protected:
  // A photo with a thumbnail beside the video without one.
  MediaScheme() : ServedVault(test::encode(test::solid(80, 60, {200, 100, 50}).get(), ".jpg")) {}

  void SetUp() override { token = issue(video_id); }

  MediaRow row(const std::string& id) { return *test::find_by_id(vault.current().media, id); }

  void add_media(const std::string& id, const std::string& object_path, const std::optional<std::string>& thumb_path) {
    MediaRow row = test::media(id, "c", 0, "video");
    row.object_path = object_path;
    row.thumbnail_path = thumb_path;
    vault.add_media(row);
  }

  void trash(const std::string& id) { vault.exec("UPDATE media SET deleted_at = 1 WHERE id = ?1", {id}); }

  std::filesystem::path in_vault(std::string_view name) const { return vault.folder() / name; }

  std::string issue(const std::string& id, std::int64_t lifetime = 300) {
    return issue_media_token(*vault.state.media_tokens.lock(), id, now, lifetime);
  }

  MediaResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    return handle_media_request(*app, MediaRequest{path, std::move(range)}, [this] { return now; });
  }

  std::int64_t now = 1'000'000;
  std::string token;
};

TEST_F(MediaScheme, ServesRangesOfTheDecryptedMedia) {
  std::vector<test::RangeCase> cases = test::range_cases_of_1000_bytes();
  // A tab is a plain byte: the value is parsed, and gives no range.
  cases.push_back({"bytes=0-\t", 200, 0, 1000, nullptr});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no Range)"));
    const auto response = get("/stream/" + token, c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, content.substr(c.from, c.to - c.from));
    Headers expected = {{"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(c.to - c.from)},
                        {"Content-Type", "video/mp4"},
                        {"Cache-Control", "no-store"}};
    if (c.content_range) expected.emplace_back("Content-Range", c.content_range);
    EXPECT_EQ(response.headers, expected);
  }
}

TEST_F(MediaScheme, ServesTheThumbnailWholeIgnoringRange) {
  const auto response = get("/thumb/" + issue(photo_id), "bytes=0-1");
  EXPECT_EQ(response.status, 200);
  const auto sealed = test::read_bytes(in_vault("thumbnails") / *row(photo_id).thumbnail_path);
  EXPECT_EQ(response.body, *open_blob(derive_subkey(vault.key(), kLabelThumbnails), sealed));
  EXPECT_EQ(test::decode_jpeg(response.body).width, 400);
  EXPECT_EQ(response.headers, (Headers{{"Content-Type", "image/jpeg"},
                                       {"Content-Length", std::to_string(response.body.size())},
                                       {"Cache-Control", "no-store"}}));
  // The same token opens the photo's stream.
  const auto stream = get("/stream/" + issue(photo_id));
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(header(stream, "Content-Type"), "image/jpeg");
  EXPECT_EQ(stream.body, test::read_bytes(sources / "photo.jpg"));
}

TEST_F(MediaScheme, ReadsThePathAsTheHandlerSplitsIt) {
  const struct {
    std::string path;
    int status;
    const char* text;  // none for a success
  } cases[] = {
      {"//stream/" + token, 200, nullptr},
      {"/stream/" + token + "?x=1", 200, nullptr},
      {"stream/" + token, 200, nullptr},
      {"/STREAM/" + token, 400, "requête invalide"},
      {"/stream/", 400, "requête invalide"},
      {"/stream", 400, "requête invalide"},
      {"", 400, "requête invalide"},
      {"/", 400, "requête invalide"},
      {"/thumbs/" + token, 400, "requête invalide"},
      {"/stream/" + token + "/extra", 403, "token invalide ou expiré"},
      {"/stream/%" + token, 403, "token invalide ou expiré"},
      {"/stream/" + token.substr(0, 10) + "%61" + token.substr(11), 403, "token invalide ou expiré"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    if (c.text) {
      EXPECT_EQ(response.body, c.text);
      EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
    }
  }
}

TEST_F(MediaScheme, RefusesInTheOrderOfItsChecks) {
  // A media without thumbnail: its stream still serves.
  const std::string plain = issue(video_id);
  EXPECT_EQ(get("/thumb/" + plain).body, "pas de miniature");
  EXPECT_EQ(get("/thumb/" + plain).status, 404);
  EXPECT_EQ(get("/stream/" + plain).status, 200);

  // An unknown media, then a trashed one.
  const std::string ghost = issue("ghost");
  EXPECT_EQ(get("/stream/" + ghost).body, "média introuvable");
  trash(video_id);
  EXPECT_EQ(get("/stream/" + plain).status, 404);
  EXPECT_EQ(get("/stream/" + plain).body, "média introuvable");

  // Files: a stored path that safe_join refuses, a missing object, a damaged thumbnail.
  add_media("bad-path", "../outside.enc", "../outside.enc");
  add_media("missing", object_rel_path("missing"), object_rel_path("missing"));
  const std::string bad = issue("bad-path"), missing = issue("missing");
  EXPECT_EQ(get("/stream/" + bad).body, "chemin invalide");
  EXPECT_EQ(get("/thumb/" + bad).body, "chemin invalide");
  EXPECT_EQ(get("/stream/" + bad).status, 500);
  EXPECT_EQ(get("/stream/" + missing).body, "fichier illisible");
  EXPECT_EQ(get("/thumb/" + missing).body, "fichier illisible");
  test::write_bytes(*safe_join(in_vault("thumbnails"), object_rel_path("missing")), std::string(60, 'x'));
  EXPECT_EQ(get("/thumb/" + missing).body, "déchiffrement échoué");
  EXPECT_EQ(get("/thumb/" + missing).status, 500);

  // A chunk that does not authenticate.
  const std::string fresh_token = issue(photo_id);
  const auto object = *safe_join(in_vault("objects"), row(photo_id).object_path);
  std::string sealed = test::read_bytes(object);
  sealed[100] ^= 1;
  test::write_bytes(object, sealed);
  EXPECT_EQ(get("/stream/" + fresh_token).body, "déchiffrement échoué");
  token = fresh_token;

  // The lock state comes before the database, an invalid token before the lock state.
  vault.state.db.lock()->reset();
  EXPECT_EQ(get("/stream/" + token).body, "coffre verrouillé");
  EXPECT_EQ(get("/stream/" + token).status, 403);
  vault.state.vault_dir.lock()->reset();
  EXPECT_EQ(get("/stream/" + token).body, "coffre verrouillé");
  vault.state.master_key.lock()->reset();
  EXPECT_EQ(get("/stream/" + token).body, "coffre verrouillé");
  EXPECT_EQ(get("/stream/unknown").body, "token invalide ou expiré");
  EXPECT_EQ(get("/streams/unknown").body, "requête invalide");
}

TEST_F(MediaScheme, TokensExpireAfterTheirLastSecondAndWithTheLock) {
  const std::string ultra = issue(video_id, 300);
  now += 300;
  EXPECT_EQ(get("/stream/" + ultra).status, 200);
  now += 1;
  EXPECT_EQ(get("/stream/" + ultra).body, "token invalide ou expiré");
  EXPECT_FALSE(vault.state.media_tokens.lock()->contains(ultra)) << "the request purged it";

  // A lock empties the map, so a live token is unknown rather than refused for the lock.
  const std::string fresh = issue(video_id, 1800);
  ASSERT_TRUE(lock_vault(vault.state, "lock").has_value());
  EXPECT_EQ(get("/stream/" + fresh).status, 403);
  EXPECT_EQ(get("/stream/" + fresh).body, "token invalide ou expiré");
}

TEST_F(MediaScheme, AnswersEveryRangeWhole) {
  const std::string large = video_content(9 * 1024 * 1024 + 5, 3);
  const std::string big = issue(import("big.mp4", large));
  const std::string total = std::to_string(large.size());
  const struct {
    const char* range;
    std::uint64_t from, to;
  } cases[] = {
      {"bytes=0-", 0, large.size()},
      {"bytes=1048570-", 1048570, large.size()},
      {"bytes=-9437189", 0, large.size()},
      {"bytes=-8388609", large.size() - 8388609, large.size()},
      {"bytes=5-9000000", 5, 9000001},
      {"bytes=2097000-2098000", 2097000, 2098001},  // across a chunk boundary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = get("/stream/" + big, c.range);
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(test::whole_body(response) == large.substr(c.from, c.to - c.from)) << "body differs";
    EXPECT_EQ(header(response, "Content-Range"),
              "bytes " + std::to_string(c.from) + "-" + std::to_string(c.to - 1) + "/" + total);
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.to - c.from));
  }
  auto whole = get("/stream/" + big);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), total);
  EXPECT_TRUE(test::whole_body(whole) == large);
}

TEST_F(MediaScheme, AStreamEndsAtItsNextPieceAfterALock) {
  const std::string large = video_content(3 * kChunkSize + 7, 6);
  auto whole = get("/stream/" + issue(import("locked.mp4", large)));
  ASSERT_TRUE(whole.rest);
  auto second = whole.rest->next();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second == large.substr(kChunkSize, kChunkSize));
  ASSERT_TRUE(lock_vault(vault.state, "lock").has_value());
  EXPECT_EQ(whole.rest->next(), std::unexpected(BodyFailure{}));
}

// A stream belongs to the session it was opened in: the vault opened again at once after a lock,
// before the stream's next piece, has a key again, but of another session.
TEST_F(MediaScheme, AStreamEndsAtALockEvenWhenTheVaultOpensAgainAtOnce) {
  const std::string large = video_content(3 * kChunkSize + 7, 8);
  const std::string id = import("reopened.mp4", large);
  auto whole = get("/stream/" + issue(id));
  ASSERT_TRUE(whole.rest);
  ASSERT_TRUE(whole.rest->next().has_value());
  ASSERT_TRUE(lock_vault(vault.state, "lock").has_value());
  {
    // What an unlock publishes, in its order: the key, the folder, the reloaded catalogue, then
    // the number of the new session.
    auto db = open_catalogue_db();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(load_snapshot(*db, vault.folder(), vault.key()).has_value());
    *vault.state.master_key.lock() = vault.key();
    *vault.state.vault_dir.lock() = vault.folder();
    *vault.state.db.lock() = std::move(*db);
    vault.state.session.fetch_add(1);
  }
  EXPECT_EQ(whole.rest->next(), std::unexpected(BodyFailure{}));
  // A stream opened in the new session goes on.
  auto reopened = get("/stream/" + issue(id));
  ASSERT_TRUE(reopened.rest);
  EXPECT_TRUE(test::whole_body(reopened) == large);
}

TEST_F(MediaScheme, SendsAStreamAChunkAtATime) {
  const std::string large = video_content(3 * kChunkSize + 7, 5);
  const std::string id = import("three.mp4", large);
  auto whole = get("/stream/" + issue(id));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), std::to_string(large.size()));
  // The answer holds the first chunk; each later piece is one chunk, decrypted when asked for.
  EXPECT_TRUE(whole.body == large.substr(0, kChunkSize));
  ASSERT_TRUE(whole.rest);
  std::vector<std::size_t> sizes;
  std::string received = whole.body;
  while (true) {
    auto piece = whole.rest->next();
    ASSERT_TRUE(piece.has_value());
    if (piece->empty()) break;
    sizes.push_back(piece->size());
    received += *piece;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kChunkSize, kChunkSize, 7}));
  EXPECT_TRUE(received == large);

  // A range goes the same way, its first piece ending where its first chunk does.
  auto range = get("/stream/" + issue(id), "bytes=1048000-2097999");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(header(range, "Content-Length"), "1050000");
  EXPECT_TRUE(range.body == large.substr(1048000, kChunkSize - 1048000));
  EXPECT_TRUE(test::whole_body(range) == large.substr(1048000, 1050000));
  // What fits in one chunk is answered whole at once.
  EXPECT_FALSE(get("/stream/" + token).rest);
  EXPECT_FALSE(get("/stream/" + issue(id), "bytes=100-200").rest);

  // A chunk that no longer authenticates ends the body where it lies, after the answer started.
  auto started = get("/stream/" + issue(id));
  const auto object = *safe_join(in_vault("objects"), row(id).object_path);
  // Changed in place: the stream's reader may be decrypting the second chunk meanwhile.
  test::flip_byte(object, kChunkedHeaderSize + 2 * (kChunkSize + kTagSize) + 10);
  EXPECT_EQ(started.status, 200);
  ASSERT_TRUE(started.rest);
  EXPECT_TRUE(started.rest->next().has_value());
  EXPECT_FALSE(started.rest->next().has_value());
}

}  // namespace
}  // namespace ferrolanth
