// After an unlock, some work and a lock, all through the dispatcher and the media scheme, no copy
// of the password, of the master key or of a key derived from it is left anywhere in the memory of
// the process: every readable mapping is searched through /proc/self/mem.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/posix_file.hpp"
#include "import/media_fixtures.hpp"
#include "lib/media_scheme.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// A secret that the test keeps only masked, so that its own memory never holds it in clear and
// cannot be mistaken for a copy left by the program: byte i is masked[i] ^ mask[i].
class Needle {
 public:
  Needle(std::string name, std::size_t size) : name_(std::move(name)), mask_(size), masked_(size) {
    random_fill(mask_.data(), size);
    for (auto& b : mask_) b |= 1;  // never 0, so that a masked byte never equals its secret byte
  }

  static Needle of(std::string name, KeyView key) {
    Needle needle(std::move(name), key.size());
    for (std::size_t i = 0; i < key.size(); ++i) needle.set(i, key[i]);
    return needle;
  }

  void set(std::size_t i, std::uint8_t secret_byte) { masked_[i] = secret_byte ^ mask_[i]; }
  const std::string& name() const { return name_; }
  std::size_t size() const { return masked_.size(); }

  // Where `chunk` holds the secret, one byte of it in clear at a time.
  void find_in(const unsigned char* chunk, std::size_t length, std::size_t starts_before,
               const std::function<void(std::size_t)>& found) const {
    // Anchored on a byte that is neither 0x00 nor 0xFF, so that zeroed pages give no candidates.
    std::size_t anchor = 0;
    while (anchor + 1 < size() && (byte(anchor) == 0x00 || byte(anchor) == 0xFF)) ++anchor;
    const unsigned char wanted = byte(anchor);
    const unsigned char* p = chunk + anchor;
    const unsigned char* const end = chunk + length;
    while (p < end) {
      p = static_cast<const unsigned char*>(std::memchr(p, wanted, static_cast<std::size_t>(end - p)));
      if (p == nullptr) return;
      const std::size_t start = static_cast<std::size_t>(p - chunk) - anchor;
      if (start < starts_before && start + size() <= length && matches(chunk + start)) found(start);
      ++p;
    }
  }

 private:
  unsigned char byte(std::size_t i) const { return masked_[i] ^ mask_[i]; }
  bool matches(const unsigned char* at) const {
    for (std::size_t i = 0; i < size(); ++i)
      if ((at[i] ^ mask_[i]) != masked_[i]) return false;
    return true;
  }

  std::string name_;
  std::vector<unsigned char> mask_;
  std::vector<unsigned char> masked_;
};

struct Found {
  std::string needle;
  std::uintptr_t address;
  std::string mapping;
};

// Every place in the readable memory of process `pid` that holds one of `needles`. Special
// mappings ([vvar], [vsyscall]) and mapped devices are left out.
std::vector<Found> scan_memory(pid_t pid, const std::vector<const Needle*>& needles) {
  constexpr std::size_t kChunk = 1u << 20;
  std::size_t longest = 0;
  for (const Needle* n : needles) longest = std::max(longest, n->size());
  std::vector<unsigned char> buffer(kChunk + longest);

  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  UniqueFd mem(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps || !mem.valid()) throw std::runtime_error("cannot read the memory of " + proc);

  std::vector<Found> found;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms.empty() || perms[0] != 'r' || path == "[vvar]" || path == "[vsyscall]" || path.starts_with("/dev/"))
      continue;
    const std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    for (std::uintptr_t at = start; at < end; at += kChunk) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uintptr_t>(buffer.size(), end - at));
      const ssize_t got = ::pread(mem.get(), buffer.data(), want, static_cast<off_t>(at));
      if (got <= 0) continue;  // a part that cannot be read
      for (const Needle* n : needles) {
        n->find_in(buffer.data(), static_cast<std::size_t>(got), kChunk,
                   [&](std::size_t where) { found.push_back({n->name(), at + where, path}); });
      }
    }
  }
  return found;
}

// Searches the memory of this process as it is at the call. A child made by fork holds a frozen
// copy of it and does nothing until the search is over, so that the search's own work (its
// allocations, its stack) cannot overwrite what it looks for.
std::vector<Found> scan_this_process(const std::vector<const Needle*>& needles) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls: wait for the end of the search, then leave.
    ::close(ends[1]);
    char byte;
    (void)!::read(ends[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ends[0]);
  if (child < 0) {
    ::close(ends[1]);
    throw std::runtime_error("fork failed");
  }
  std::vector<Found> found;
  std::exception_ptr failure;
  try {
    found = scan_memory(child, needles);
  } catch (...) {
    failure = std::current_exception();
  }
  ::close(ends[1]);  // the child's read ends
  ::waitpid(child, nullptr, 0);
  if (failure) std::rethrow_exception(failure);
  return found;
}

std::string describe(const std::vector<Found>& found) {
  std::ostringstream out;
  for (const Found& f : found) out << f.needle << " at 0x" << std::hex << f.address << std::dec << " in " << f.mapping << "\n";
  return out.str();
}

constexpr std::size_t kPasswordLength = 40;

// A password of letters and digits made from random draws, one character at a time; the draws are
// not the characters, so keeping them keeps no copy of the password.
struct PasswordDraws {
  std::array<std::uint8_t, kPasswordLength> draws{};
  PasswordDraws() { random_fill(draws.data(), draws.size()); }
  char at(std::size_t i) const {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return kAlphabet[draws[i] % 62];
  }
  std::string text() const {
    std::string out;
    out.reserve(kPasswordLength);
    for (std::size_t i = 0; i < kPasswordLength; ++i) out.push_back(at(i));
    return out;
  }
};

// The arguments of vault_init and vault_unlock, built in one buffer that the dispatcher receives.
std::string credentials_payload(const fs::path& vault_dir, const fs::path& usb_dir, const PasswordDraws& password) {
  const std::string head = R"({"vaultDir":")" + vault_dir.string() + R"(","usbDir":")" + usb_dir.string() + R"(","password":")";
  std::string out;
  out.reserve(head.size() + kPasswordLength + 2);
  out += head;
  for (std::size_t i = 0; i < kPasswordLength; ++i) out.push_back(password.at(i));
  out += "\"}";
  return out;
}

// One call through the dispatcher, the payload moved in so that no copy stays with the test.
CommandOutcome call(AppHandle& app, std::string command, std::string payload) {
  std::optional<CommandOutcome> outcome;
  Invocation invocation{std::move(command), std::move(payload),
                        Responder([&outcome](CommandOutcome o) { outcome = std::move(o); })};
  EXPECT_TRUE(invoke_handler(app, std::move(invocation)));
  return outcome.value_or(std::unexpected(std::string("(no answer)")));
}

std::string text_of(const CallResult& result) { return nlohmann::json::parse(result.value()).get<std::string>(); }

TEST(SecretsAfterLock, NoCopyOfThePasswordOrOfAnyKeyIsLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow mappings span terabytes; the plain build searches memory";
#endif
  // Freed memory is kept by the allocator rather than given back to the system, where a copy left
  // in it would vanish from the search.
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  TempDir tmp;
  auto app = make_app();
  const fs::path vault_dir = tmp / "vault";
  const fs::path usb_dir = tmp / "vault-usb";
  const PasswordDraws draws;

  Needle password("the password", kPasswordLength);
  std::vector<Needle> keys;
  {
    std::string typed = draws.text();
    const WipeOnExit wipe_typed(typed);
    for (std::size_t i = 0; i < kPasswordLength; ++i) password.set(i, static_cast<std::uint8_t>(typed[i]));
    ASSERT_TRUE(create_vault_with_costs(vault_dir, usb_dir, typed, kFastCosts));
    const auto master = open_vault(vault_dir, usb_dir, typed);
    ASSERT_TRUE(master);
    keys.push_back(Needle::of("the master key", *master));
    keys.push_back(Needle::of("the catalogue key", derive_subkey(*master, kLabelDb)));
    keys.push_back(Needle::of("the media key", derive_subkey(*master, kLabelMedia)));
    keys.push_back(Needle::of("the thumbnail key", derive_subkey(*master, kLabelThumbnails)));
  }
  std::vector<const Needle*> needles{&password};
  for (const Needle& k : keys) needles.push_back(&k);

  const Needle& master_key = keys[0];
  std::vector<const Needle*> all_but_master{&password};
  for (std::size_t i = 1; i < keys.size(); ++i) all_but_master.push_back(&keys[i]);
  // Each step is searched right after it returns, before later work can reuse what it left.
  auto expect_none = [&](const std::vector<const Needle*>& wanted, const char* after) {
    const std::vector<Found> left = scan_this_process(wanted);
    EXPECT_TRUE(left.empty()) << "after " << after << ":\n" << describe(left);
  };

  EXPECT_EQ(call(*app, "vault_init", credentials_payload(vault_dir, usb_dir, draws)).error(),
            "le coffre existe déjà à cet emplacement");
  expect_none(needles, "a refused creation");

  ASSERT_EQ(call(*app, "vault_unlock", credentials_payload(vault_dir, usb_dir, draws)).value(), "null");
  expect_none(all_but_master, "the unlock");
  // While the vault is open its master key is where it belongs: the search does find it there.
  EXPECT_FALSE(scan_this_process({&master_key}).empty()) << "the search cannot see the master key of the open vault";

  const std::string category =
      text_of(invoke(*app, "category_create", args({{"name", "Voyages"}, {"confidentiality", "PRIVATE"}})));
  write_bytes(tmp / "photo.jpg", encode(solid(80, 60, {200, 100, 50}).get(), ".jpg"));
  const std::string media =
      text_of(invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", (tmp / "photo.jpg").string()}})));
  expect_none(all_but_master, "an import");
  const std::string token = text_of(invoke(*app, "request_media_token", args({{"mediaId", media}})));
  EXPECT_EQ(handle_media_request(*app, MediaRequest{"/thumb/" + token, std::nullopt}).status, 200);
  expect_none(all_but_master, "a thumbnail");
  EXPECT_EQ(handle_media_request(*app, MediaRequest{"/stream/" + token, "bytes=0-99"}).status, 206);
  expect_none(all_but_master, "a stream");

  ASSERT_EQ(call(*app, "vault_lock", "{}").value(), "null");
  expect_none(needles, "the lock");
}

}  // namespace
}  // namespace ferrolanth
