// Anything but a regular file in place of one of the vault's files (a FIFO, a link to an endless
// device, a folder, a device, a socket) is a file that cannot be read: it is answered at once with
// that file's answer, and it is never read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/posix_file.hpp"
#include "support/test_app.hpp"
#include "support/watchdog.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

enum class Kind { Fifo, LinkToZero, Folder, Device, Socket };

constexpr Kind kKinds[] = {Kind::Fifo, Kind::LinkToZero, Kind::Folder, Kind::Device, Kind::Socket};

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Fifo: return "a FIFO";
    case Kind::LinkToZero: return "a link to /dev/zero";
    case Kind::Folder: return "a folder";
    case Kind::Device: return "a device";
    case Kind::Socket: return "a socket";
  }
  return "?";
}

// Puts an entry of `kind` at `path`; a socket stays bound while `sockets` holds it.
void make_entry(Kind kind, const fs::path& path, std::vector<UniqueFd>& sockets) {
  switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); break;
    case Kind::LinkToZero: fs::create_symlink("/dev/zero", path); break;
    case Kind::Folder: fs::create_directory(path); break;
    case Kind::Device:
      // A node of its own for /dev/urandom (1:9), endless to read, where the process may make one;
      // a link to it otherwise.
      if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 9)) != 0) fs::create_symlink("/dev/urandom", path);
      break;
    case Kind::Socket: {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ASSERT_TRUE(fd.valid());
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.native().size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.native().size());
      ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      sockets.push_back(std::move(fd));
      break;
    }
  }
}

// The peak resident size of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

enum class File { KeyFile, Header, Lockout, Snapshot };

TEST(VaultFiles, AnythingButARegularFileIsUnreadableAtOnce) {
  const Watchdog watchdog(std::chrono::seconds(60), "the table of entries in place of the vault's files");
  const long peak_before = peak_rss_kib();
  const struct {
    File file;
    const char* name;
  } files[] = {{File::KeyFile, "ferrolanth.key"},
               {File::Header, "vault.header"},
               {File::Lockout, "lockout.state"},
               {File::Snapshot, "vault.db.enc"}};
  for (const auto& f : files) {
    for (const Kind kind : kKinds) {
      SCOPED_TRACE(std::string(name_of(kind)) + " as " + f.name);
      TempDir tmp;
      auto app = make_app();
      TestVault vault(tmp);
      const fs::path path = (f.file == File::KeyFile ? vault.usb_dir : vault.vault_dir) / f.name;
      fs::remove(path);
      std::vector<UniqueFd> sockets;
      make_entry(kind, path, sockets);

      switch (f.file) {
        case File::KeyFile:
          EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "clé USB introuvable ou invalide");
          break;
        case File::Header:
          EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "aucun coffre trouvé à cet emplacement");
          break;
        case File::Lockout:
          // No refusal; a wrong password is still answered (its count cannot be written there).
          EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
          EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
          EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
          break;
        case File::Snapshot: {
          const char* message = kind == Kind::Folder   ? "Is a directory"
                                : kind == Kind::Socket ? "No such device or address"
                                                       : "Invalid argument";
          EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), message);
          // Not replaced by a save either: the unlock failed before it.
          EXPECT_NE(fs::symlink_status(path).type(), fs::file_type::regular);
          break;
        }
      }
      EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
    }
  }
  EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace ferrolanth
