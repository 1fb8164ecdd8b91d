// Media requests over the shell's listener, served on its own thread, while commands run through
// the dispatcher on another: ratings, listings, token requests and locks with unlocks between
// them. Nothing races (the ThreadSanitizer build of this program must stay silent), every answer
// is one that the state at that moment allows, and every byte served is the media's own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/media_fixtures.hpp"
#include "lib/media_scheme.hpp"
#include "shell/media_server.hpp"
#include "storage/chunked_file.hpp"
#include "support/media_cases.hpp"
#include "support/raw_http.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

using nlohmann::json;
using namespace ferrolanth::test;

// The token that the command thread hands to the clients after each unlock.
class SharedToken {
 public:
  void set(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  mutable std::mutex mutex_;
  std::string token_;
};

bool is_refusal(const RawAnswer& answer) {
  return answer.status == 403 && (answer.body == "token invalide ou expiré" || answer.body == "coffre verrouillé");
}

TEST(ListenerBesideCommands, ServesMediaWhileCommandsAndLocksRun) {
  // A stand-in ffmpeg gives the video its thumbnail: the image library's own threads are not
  // something this build can watch (its allocator shows as races between them).
  TempDir tmp;
  const std::string frame = std::string("\xFF\xD8\xFF\xE0 a frame as the child wrote it \xFF\xD9");
  write_bytes(tmp / "frame.jpg", frame);
  auto app = std::make_shared<RecordingAppHandle>();
  app->state().manage(std::make_shared<AppState>());
  app->state().manage(std::make_shared<FfmpegPath>(
      FfmpegPath{fake_program(tmp, "ffmpeg", "cat '" + (tmp / "frame.jpg").string() + "'")}));
  TestVault vault(tmp);
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  const std::string category =
      json::parse(invoke(*app, "category_create", args({{"name", "c"}, {"confidentiality", "NORMAL"}})).value());
  const std::string video = video_content(3 * kChunkSize + 5, 7);
  write_bytes(tmp / "clip.mp4", video);
  const auto imported = invoke(*app, "import_media", args({{"categoryId", category}, {"albumId", nullptr},
                                                           {"srcPath", (tmp / "clip.mp4").string()}}));
  ASSERT_TRUE(imported.ok()) << imported.error();
  const std::string video_id = json::parse(imported.value()).get<std::string>();
  const auto token_of = [&](const std::string& id) {
    return json::parse(invoke(*app, "request_media_token", args({{"mediaId", id}})).value()).get<std::string>();
  };
  SharedToken token;
  token.set(token_of(video_id));

  auto server = MediaServer::start([&app](const MediaRequest& request) { return handle_media_request(*app, request); },
                                   "ferrolanth://localhost");
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::uint16_t port = (*server)->port();
  const std::string& thumbnail = frame;

  std::atomic<bool> done = false;
  std::atomic<int> served = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; !done.load(); ++i) {
        RawClient client(port);
        // A few requests per connection; a stream cut short ends its connection.
        for (int k = 0; k < 4; ++k) {
          const std::string current = token.get();
          const std::size_t from = static_cast<std::size_t>((i * 7919 + k * 104729 + c) % video.size());
          const int kind = (i + k + c) % 3;
          std::vector<std::string> fields;
          if (kind == 1) fields.push_back("Range: bytes=" + std::to_string(from) + "-");
          const RawAnswer answer =
              client.exchange(request_text(port, (kind == 2 ? "/thumb/" : "/stream/") + current, fields));
          if (is_refusal(answer)) continue;
          if (kind == 2) {
            EXPECT_EQ(answer.status, 200);
            EXPECT_TRUE(answer.body == thumbnail) << "thumbnail differs";
          } else {
            const std::size_t start = kind == 1 ? from : 0;
            EXPECT_EQ(answer.status, kind == 1 ? 206 : 200);
            // A lock may end a stream early; what came is the media's own.
            EXPECT_TRUE(answer.body == std::string_view(video).substr(start, answer.body.size())) << "body differs";
            if (!answer.complete) break;
          }
          ++served;
        }
      }
    });
  }

  std::thread commands([&] {
    for (int round = 0; round < 12; ++round) {
      for (int i = 0; i < 10; ++i) {
        const auto rating = invoke(*app, "media_set_rating", args({{"mediaId", video_id}, {"rating", (round + i) % 6}}));
        EXPECT_TRUE(rating.ok()) << rating.error();
        EXPECT_TRUE(invoke(*app, "media_list", args({{"categoryId", category}})).ok());
        EXPECT_TRUE(invoke(*app, "media_list_filtered", args({{"filter", "videos"}})).ok());
        EXPECT_TRUE(invoke(*app, "category_list").ok());
      }
      EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
      EXPECT_EQ(invoke(*app, "media_list", args({{"categoryId", category}})).error(), "coffre verrouillé");
      EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
      token.set(token_of(video_id));
    }
    done = true;
  });
  commands.join();
  for (auto& client : clients) client.join();
  EXPECT_GT(served.load(), 0);
  server->reset();  // stops and joins the listener's thread before the state goes
}

}  // namespace
}  // namespace ferrolanth
