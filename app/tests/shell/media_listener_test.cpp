// The media listener as the web view meets it: the shell's real listener with the real handler over
// an unlocked vault, driven through loopback sockets by a client that sends and reads raw bytes.
#include "shell/media_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catcmds/unlocked_vault.hpp"
#include "common/clock.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "import/media_fixtures.hpp"
#include "lib/import_media.hpp"
#include "lib/lock.hpp"
#include "lib/media_scheme.hpp"
#include "storage/chunked_file.hpp"
#include "storage/paths.hpp"
#include "support/bytes.hpp"
#include "support/listener_thread.hpp"
#include "support/media_cases.hpp"
#include "support/raw_http.hpp"
#include "support/recording_app_handle.hpp"
#include "support/served_vault.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

using test::RawAnswer;
using test::RawClient;
using test::RawHeaders;

using test::video_content;

std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++n;
  ::closedir(dir);
  return n;
}

// A "VmRSS"-style line of /proc/self/status, in KiB.
std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

RawHeaders stream_headers(std::size_t length, const char* content_range = nullptr) {
  RawHeaders headers{{"Accept-Ranges", "bytes"},
                     {"Content-Length", std::to_string(length)},
                     {"Content-Type", "video/mp4"},
                     {"Cache-Control", "no-store"}};
  if (content_range) headers.emplace_back("Content-Range", content_range);
  return headers;
}

RawHeaders text_headers(std::string_view text) {
  return {{"Content-Type", "text/plain; charset=utf-8"},
          {"Cache-Control", "no-store"},
          {"Content-Length", std::to_string(text.size())}};
}

class MediaListener : public ::testing::Test, protected test::ServedVault {
 protected:
  MediaListener() : ServedVault(test::encode(test::solid(800, 600, {30, 140, 90}).get(), ".jpg")) {}

  void SetUp() override {
    token = issue(video_id);
    listener = std::make_unique<test::ListenerThread>(
        [app = app](const MediaRequest& request) { return handle_media_request(*app, request); });
  }

  std::string issue(const std::string& id) {
    return issue_media_token(*vault.state.media_tokens.lock(), id, unix_now(), 600);
  }

  std::filesystem::path object_of(const std::string& id) {
    const auto row = *test::find_by_id(vault.current().media, id);
    return *safe_join(vault.folder() / "objects", row.object_path);
  }

  std::uint16_t port() const { return listener->port(); }
  std::string get(std::string_view path, const std::vector<std::string>& fields = {}) const {
    return test::request_text(port(), path, fields);
  }

  std::string token;
  std::unique_ptr<test::ListenerThread> listener;
};

TEST_F(MediaListener, SendsTheHandlersAnswerForEveryRangeValueOnOneConnection) {
  RawClient client(port());
  for (const auto& c : test::range_cases_of_1000_bytes()) {
    SCOPED_TRACE(c.range.value_or("(no Range)"));
    std::vector<std::string> fields;
    if (c.range) fields.push_back("Range: " + *c.range);
    const RawAnswer answer = client.exchange(get("/stream/" + token, fields));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, stream_headers(c.to - c.from, c.content_range));
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, content.substr(c.from, c.to - c.from));
  }
}

TEST_F(MediaListener, TakesTheFirstOfSeveralRangeFields) {
  RawClient client(port());
  const RawAnswer bad_first = client.exchange(get("/stream/" + token, {"Range: bytes=xx", "Range: bytes=20-29"}));
  EXPECT_EQ(bad_first.status, 200);
  EXPECT_EQ(bad_first.body, content);
  const RawAnswer good_first = client.exchange(get("/stream/" + token, {"range: bytes=20-29", "Range: bytes=xx"}));
  EXPECT_EQ(good_first.status, 206);
  EXPECT_EQ(good_first.headers, stream_headers(10, "bytes 20-29/1000"));
  EXPECT_EQ(good_first.body, content.substr(20, 10));
}

TEST_F(MediaListener, IgnoresRangeOnThumbnails) {
  const std::string photo = issue(photo_id);
  RawClient client(port());
  const RawAnswer plain = client.exchange(get("/thumb/" + photo));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(test::decode_jpeg(plain.body).width, 400);
  const RawHeaders expected{{"Content-Type", "image/jpeg"},
                            {"Content-Length", std::to_string(plain.body.size())},
                            {"Cache-Control", "no-store"}};
  EXPECT_EQ(plain.headers, expected);
  for (const char* range : {"bytes=0-1", "bytes=0-", "bytes=-10", "bytes=1000000-", "bytes=0-10,20-30", "bytes=x"}) {
    SCOPED_TRACE(range);
    const RawAnswer answer = client.exchange(get("/thumb/" + photo, {std::string("Range: ") + range}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers, expected);
    EXPECT_TRUE(answer.body == plain.body);
  }
}

TEST_F(MediaListener, UsesThePathAsSent) {
  const std::string photo = issue(photo_id);
  std::string escaped;  // the token written wholly in percent-escapes
  for (unsigned char c : token) escaped += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
  const struct {
    std::string path;
    int status;
    const char* text;  // none for the media itself
  } cases[] = {
      {"//stream/" + token, 200, nullptr},
      {"/stream/" + token + "?x=1", 200, nullptr},
      {"http://127.0.0.1:" + std::to_string(port()) + "/stream/" + token, 200, nullptr},
      {"/STREAM/" + token, 400, "requête invalide"},
      {"/stream/", 400, "requête invalide"},
      {"/stream", 400, "requête invalide"},
      {"/", 400, "requête invalide"},
      {"/%73tream/" + token, 400, "requête invalide"},
      {"/stream%2F" + token, 400, "requête invalide"},
      {"/stream/" + token + "/extra", 403, "token invalide ou expiré"},
      {"/stream/" + escaped, 403, "token invalide ou expiré"},
      {"/stream/" + token.substr(0, 4) + "%" + token.substr(4), 403, "token invalide ou expiré"},
      {"/thumb/" + photo + "%3Fx=1", 403, "token invalide ou expiré"},
      {"/thumb/" + token, 404, "pas de miniature"},
  };
  RawClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RawAnswer answer = client.exchange(get(c.path));
    EXPECT_EQ(answer.status, c.status);
    if (c.text) {
      EXPECT_EQ(answer.headers, text_headers(c.text));
      EXPECT_EQ(answer.body, c.text);
    } else {
      EXPECT_EQ(answer.body, content);
    }
  }
}

TEST_F(MediaListener, ShortRangesAreByteExactAroundChunkBoundaries) {
  const std::string large = video_content(2 * kChunkSize + 100, 2);
  const std::string big = issue(import("two.mp4", large));
  RawClient client(port());
  const std::size_t starts[] = {0, 100, kChunkSize - 20, kChunkSize - 1, kChunkSize, 2 * kChunkSize + 60};
  for (const std::size_t start : starts) {
    for (std::size_t length = 1; length <= 40; ++length) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(length));
      const std::size_t end = std::min(start + length, large.size());
      const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
      const RawAnswer answer = client.exchange(get("/stream/" + big, {"Range: " + range}));
      ASSERT_EQ(answer.status, 206);
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(end - start));
      EXPECT_TRUE(answer.body == large.substr(start, end - start)) << "body differs";
    }
  }
}

TEST_F(MediaListener, StreamsMediaAndCutsItShortWhereAChunkFails) {
  const std::string large = video_content(3 * kChunkSize + 7, 3);
  const std::string id = import("three.mp4", large);
  const std::string big = issue(id);
  {
    RawClient client(port());
    const RawAnswer whole = client.exchange(get("/stream/" + big));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers, stream_headers(large.size()));
    EXPECT_TRUE(whole.complete);
    EXPECT_TRUE(whole.body == large) << "body differs";
    // A range over several chunks goes out the same way.
    const RawAnswer tail = client.exchange(get("/stream/" + big, {"Range: bytes=1000-"}));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("Content-Range"),
              "bytes 1000-" + std::to_string(large.size() - 1) + "/" + std::to_string(large.size()));
    EXPECT_TRUE(tail.body == large.substr(1000)) << "body differs";
    // A HEAD request gets the same head and no body; the connection goes on.
    const RawAnswer head = client.exchange(test::request_text(port(), "/stream/" + big, {}, "HEAD"), false);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, stream_headers(large.size()));
    EXPECT_EQ(client.exchange(get("/stream/" + token)).body, content);
  }
  // The third chunk no longer authenticates: the answer started as a 200 cannot become a failure,
  // so the body stops where that chunk begins and the connection ends.
  std::string sealed = test::read_bytes(object_of(id));
  sealed[kChunkedHeaderSize + 2 * (kChunkSize + kTagSize) + 10] ^= 1;
  test::write_bytes(object_of(id), sealed);
  RawClient client(port());
  const RawAnswer cut = client.exchange(get("/stream/" + big));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.header("Content-Length"), std::to_string(large.size()));
  EXPECT_FALSE(cut.complete);
  EXPECT_TRUE(cut.body == large.substr(0, 2 * kChunkSize)) << "received " << cut.body.size();
}

TEST_F(MediaListener, KeepsRequestsApartOnOneConnection) {
  RawClient client(port());
  // Two requests sent at once: two answers, in order.
  client.send(get("/stream/" + token, {"Range: bytes=0-9"}) + get("/stream/" + token, {"Range: bytes=10-19"}));
  EXPECT_EQ(client.read_answer().body, content.substr(0, 10));
  EXPECT_EQ(client.read_answer().body, content.substr(10, 10));
  // A request body is skipped, not read as the next request; every method is answered alike.
  const RawAnswer posted = client.exchange("POST /stream/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(port()) + "\r\nContent-Length: 5\r\n\r\nGET /");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, content);
  EXPECT_EQ(client.exchange(get("/stream/" + token, {"Range: bytes=-1"})).body, content.substr(999));
  // Another Host is refused, and the connection goes on.
  const RawAnswer refused = client.exchange("GET /stream/" + token + " HTTP/1.1\r\nHost: localhost:" +
                                            std::to_string(port()) + "\r\n\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "host not allowed");
  EXPECT_EQ(client.exchange(get("/stream/" + token)).status, 200);
  // A body the client holds back until asked for it: the answer comes at once and ends the
  // connection, since what follows may or may not be that body.
  {
    RawClient waiting(port());
    const RawAnswer answered = waiting.exchange("PUT /stream/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                std::to_string(port()) +
                                                "\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n");
    EXPECT_EQ(answered.body, content);
    EXPECT_EQ(answered.header("Connection"), "close");
    EXPECT_TRUE(waiting.ends_without_more());
  }
  // A head that comes a byte at a time, after blank lines, is answered once it is whole.
  const std::string slow = "\r\n\r\n" + get("/stream/" + token, {"Range: bytes=0-1"});
  for (const char& c : slow) client.send(std::string_view(&c, 1));
  EXPECT_EQ(client.read_answer().body, content.substr(0, 2));
  // A head that does not end within its limit is refused and ends its connection.
  {
    RawClient endless(port());
    endless.send("GET /stream/" + token + " HTTP/1.1\r\nX: " + std::string(70000, 'a'));
    const RawAnswer refused_head = endless.read_answer();
    EXPECT_EQ(refused_head.status, 431);
    EXPECT_EQ(refused_head.header("Connection"), "close");
  }
  // What is not an HTTP/1.x request is refused and ends the connection.
  const RawAnswer malformed = client.exchange("GET /stream/" + token + " HTTP/2.0\r\n\r\n");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.header("Connection"), "close");
  EXPECT_TRUE(client.ends_without_more());
}

TEST_F(MediaListener, RefusesTwoHostsAndTheAuthoritiesOfOtherServers) {
  const std::string photo = issue(photo_id);
  const std::string own = "127.0.0.1:" + std::to_string(port());
  const std::string other_port = "127.0.0.1:" + std::to_string(port() == 65535 ? 1 : port() + 1);
  const std::string thumb = "/thumb/" + photo;
  const struct {
    std::string target;
    std::vector<std::string> hosts;
    int status;
  } cases[] = {
      {thumb, {own}, 200},
      {thumb, {own, own}, 400},
      {thumb, {own, "evil.example"}, 400},
      {thumb, {"evil.example", own}, 400},
      {thumb, {}, 403},  // no Host: refused as another host is
      {"http://" + own + thumb, {own}, 200},
      {"HTTP://" + own + thumb, {own}, 200},
      {"http://" + own + thumb + "?x=1", {own}, 200},
      {"http://evil.example" + thumb, {own}, 400},
      {"http://evil.example" + thumb, {"evil.example"}, 400},
      {"http://" + other_port + thumb, {own}, 400},
      {"http://localhost:" + std::to_string(port()) + thumb, {own}, 400},
      {"https://" + own + thumb, {own}, 400},
      {"http://user@" + own + thumb, {own}, 400},
      {"http://" + own + "0" + thumb, {own}, 400},
      {"ftp:" + thumb, {own}, 400},
      {"http://" + own + thumb, {"localhost:" + std::to_string(port())}, 403},
  };
  for (const auto& c : cases) {
    std::string request = "GET " + c.target + " HTTP/1.1\r\n";
    for (const auto& host : c.hosts) request += "Host: " + host + "\r\n";
    SCOPED_TRACE(request);
    RawClient client(port());
    const RawAnswer answer = client.exchange(request + "\r\n");
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(test::decode_jpeg(answer.body).width, 400);
    }
    if (c.status == 400) {
      EXPECT_EQ(answer.header("Connection"), "close");
      EXPECT_TRUE(client.ends_without_more());
    }
  }
  // The own origin with nothing after it is the path "/", which names nothing.
  RawClient client(port());
  EXPECT_EQ(client.exchange("GET http://" + own + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n").body, "requête invalide");
}

// Thousands of connections that send nothing, or half a head, or a head a byte at a time: the
// listener keeps no more of them than its bound and closes the rest by their deadlines, while a
// command, a backup and a thumbnail go through; then every descriptor is given back.
TEST_F(MediaListener, BoundsIdleAndHalfSentConnectionsAndClosesThemByTheirDeadlines) {
  constexpr std::size_t kBound = 64;
  constexpr int kClients = 3000;
  const ListenerLimits limits{kBound, std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  test::ListenerThread limited([app = app](const MediaRequest& request) { return handle_media_request(*app, request); },
                               "ferrolanth://localhost", limits);
  const std::size_t baseline = open_descriptors();
  const std::string photo = issue(photo_id);

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(limited.port()));
    if (i % 2 == 1) clients.back()->send("GET /thumb/" + photo + " HTTP/1.1\r\nHo");
  }
  // Whether the listener has closed a client's connection (it reads the end of the stream).
  const auto closed = [](RawClient& client) {
    pollfd polled{client.fd(), POLLIN, 0};
    char byte;
    return ::poll(&polled, 1, 0) == 1 && ::recv(client.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  };
  const auto still_open = [&] {
    return std::count_if(clients.begin(), clients.end(), [&](const auto& client) { return !closed(*client); });
  };
  EXPECT_TRUE(test::eventually([&] { return still_open() <= static_cast<long>(kBound); }))
      << still_open() << " open";

  // A head a byte at a time: its deadline runs from its first byte, whatever comes after.
  {
    RawClient dribbling(limited.port());
    const std::string head = "GET /thumb/" + photo + " HTTP/1.1\r\nX: " + std::string(2000, 'a');
    std::size_t sent = 0;
    while (sent < head.size() && !closed(dribbling)) {
      dribbling.send(head.substr(sent++, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(sent, head.size()) << "the head went on for " << sent << " bytes";
  }

  // Meanwhile a command, a backup and a thumbnail.
  const auto rating = invoke(*app, "media_set_rating", test::args({{"mediaId", photo_id}, {"rating", 4}}));
  EXPECT_TRUE(rating.ok()) << rating.error();
  const auto backup = invoke(*app, "backup_vault", test::args({{"destDir", sources.path().string()}}));
  EXPECT_TRUE(backup.ok()) << backup.error();
  {
    RawClient page(limited.port());
    const RawAnswer answer = page.exchange(test::request_text(limited.port(), "/thumb/" + photo));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(test::decode_jpeg(answer.body).width, 400);
  }

  EXPECT_TRUE(test::eventually([&] { return still_open() == 0; })) << still_open() << " open";
  clients.clear();
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() <= baseline; }))
      << open_descriptors() << " open, " << baseline << " before";
}

TEST_F(MediaListener, ClosedConnectionsGiveBackTheirDescriptors) {
  const std::size_t baseline = open_descriptors();  // no connection yet
  const std::string big = issue(import("big.mp4", video_content(3 * kChunkSize, 4)));
  // Two thousand connections, of which one in twenty is left in the middle of an answer.
  for (int i = 0; i < 2000; ++i) {
    RawClient client(port());
    switch (i % 20 == 19 ? 4 : i % 4) {
      case 0:  // kept alive after two answers, then closed by the client
        client.exchange(get("/stream/" + token));
        client.exchange(get("/thumb/" + token));
        break;
      case 1:  // closed without a request
        break;
      case 2: {  // reset after an answer
        client.exchange(get("/", {}));
        const linger reset{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        break;
      }
      case 3:  // closed in the middle of a request head
        client.send("GET /stream/" + token + " HTTP/1.1\r\nHo");
        break;
      case 4:  // closed while a whole media is still being sent
        client.send(get("/stream/" + big));
        client.read_head();
        break;
    }
  }
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() <= baseline; }))
      << open_descriptors() << " open, " << baseline << " before";
}

// Sanitizers keep freed memory aside on purpose and slow every byte: under them the answer is only
// checked byte for byte, on a shorter media.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
constexpr std::uint64_t kLongMedia = 64ull * kChunkSize;
#else
constexpr bool kMeasuresMemory = true;
constexpr std::uint64_t kLongMedia = 256ull * kChunkSize;
#endif

TEST_F(MediaListener, LongAnswersGoOutWholeWithFlatMemory) {
  const std::string block = video_content(kChunkSize + 13, 5);
  constexpr std::uint64_t kSize = kLongMedia;
  {
    auto out = open_fd(sources / "long.mp4", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(out.has_value());
    for (std::uint64_t written = 0; written < kSize; written += block.size())
      ASSERT_TRUE(write_all(out->get(), std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), kSize - written))));
  }
  const std::string id = import_file(sources / "long.mp4");
  std::filesystem::remove(sources / "long.mp4");
  const std::string long_token = issue(id);

  // The whole media, and open-ended ranges from its start and from within its first chunk: each
  // answer carries everything it was asked for, byte for byte, one chunk at a time.
  const struct {
    const char* range;
    std::uint64_t from;
    int status;
  } cases[] = {{nullptr, 0, 200}, {"bytes=0-", 0, 206}, {"bytes=12345-", 12345, 206}};
  RawClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(no Range)");
    // Peak resident memory counts from here (writing "5" resets it).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t before_kib = status_kib("VmRSS:");
    std::vector<std::string> fields;
    if (c.range) fields.push_back(std::string("Range: ") + c.range);
    client.send(get("/stream/" + long_token, fields));
    const RawAnswer head = client.read_head();
    ASSERT_EQ(head.status, c.status);
    ASSERT_EQ(head.header("Content-Length"), std::to_string(kSize - c.from));
    if (c.range) {
      EXPECT_EQ(head.header("Content-Range"),
                "bytes " + std::to_string(c.from) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
    }
    std::uint64_t offset = c.from;
    bool same = true;
    const std::uint64_t received = client.read_body(kSize - c.from, [&](std::string_view bytes) {
      while (!bytes.empty()) {
        const std::size_t at = offset % block.size();
        const std::size_t n = std::min(bytes.size(), block.size() - at);
        same = same && std::memcmp(bytes.data(), block.data() + at, n) == 0;
        bytes.remove_prefix(n);
        offset += n;
      }
    });
    EXPECT_EQ(received, kSize - c.from);
    EXPECT_TRUE(same) << "body differs";

    const std::uint64_t peak_kib = status_kib("VmHWM:");
    if (kMeasuresMemory) {
      EXPECT_LT(peak_kib - std::min(before_kib, peak_kib), 64u * 1024) << "peak " << peak_kib << " KiB";
    }
  }
}

// A lock ends an answer that is still going out: what was sent is the media's own, and the rest
// never comes.
TEST_F(MediaListener, AnAnswerStillGoingOutEndsAtALock) {
  const std::string large = video_content(48 * kChunkSize, 6);
  const std::string id = import("locked.mp4", large);
  RawClient client(port());
  client.send(get("/stream/" + issue(id), {"Range: bytes=0-"}));
  const RawAnswer head = client.read_head();
  ASSERT_EQ(head.status, 206);
  std::string received;
  client.read_body(kChunkSize, [&](std::string_view bytes) { received.append(bytes); });
  ASSERT_TRUE(lock_vault(vault.state, "lock").has_value());
  const std::uint64_t rest =
      client.read_body(large.size() - kChunkSize, [&](std::string_view bytes) { received.append(bytes); });
  EXPECT_LT(rest, large.size() - kChunkSize);
  EXPECT_TRUE(received == large.substr(0, received.size())) << "body differs";
  EXPECT_TRUE(client.ends_without_more());
}

// A stream belongs to the session that opened it: a lock followed at once by an unlock of the
// same vault, which puts a key back before the stream asks for its next piece, still ends it there.
// What it sends after the lock is what was already on its way (socket buffers, one piece).
TEST(MediaListenerSession, AStreamEndsAtALockThatAnUnlockFollowsAtOnce) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  AppState& state = test::state_of(*app);
  const auto category = test::invoke(*app, "category_create", test::args({{"name", "c"}, {"confidentiality", "NORMAL"}}));
  ASSERT_TRUE(category.ok()) << category.error();
  const std::string large = video_content(48 * kChunkSize, 9);
  test::write_bytes(tmp / "long.mp4", large);
  const auto id = import_media(state, tmp / "no-ffmpeg", nlohmann::json::parse(category.value()).get<std::string>(),
                               std::nullopt, (tmp / "long.mp4").string());
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::string token = issue_media_token(*state.media_tokens.lock(), *id, unix_now(), 600);
  test::ListenerThread listener([app = app](const MediaRequest& request) { return handle_media_request(*app, request); });

  RawClient client(listener.port());
  client.send(test::request_text(listener.port(), "/stream/" + token, {"Range: bytes=0-"}));
  ASSERT_EQ(client.read_head().status, 206);
  std::string received;
  const auto keep = [&](std::string_view bytes) { received.append(bytes); };
  ASSERT_EQ(client.read_body(kChunkSize, keep), kChunkSize);
  // The listener pulls its next piece only as the socket drains: once the buffers are full it
  // waits, so the lock and the unlock both come before that piece (a piece asked for during the
  // lock itself would find no key and end the stream for that reason alone).
  ASSERT_TRUE(test::eventually([&, queued = -1, quiet = 0]() mutable {
    int now = 0;
    ::ioctl(client.fd(), FIONREAD, &now);
    quiet = now == queued ? quiet + 1 : 0;
    queued = now;
    return quiet >= 20;
  }, std::chrono::seconds(30)));
  ASSERT_EQ(test::invoke(*app, "vault_lock").value(), "null");
  ASSERT_EQ(test::invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  ASSERT_EQ(test::invoke(*app, "vault_is_unlocked").value(), "true");

  const std::uint64_t after_lock = client.read_body(large.size() - kChunkSize, keep);
  EXPECT_LT(after_lock, 16 * kChunkSize) << after_lock << " bytes after the lock";
  EXPECT_TRUE(received == large.substr(0, received.size())) << "body differs";
  EXPECT_TRUE(client.ends_without_more());
}

}  // namespace
}  // namespace ferrolanth
