// support/power_cut_ops.hpp
// A power cut, emulated: the file operations are recorded (RecordingOps), and at each flush that
// succeeds the flushed file's bytes, or the flushed folder's entries, are remembered as on the
// disk. cut() then rebuilds, in another folder, what a disk would hold after the power went at
// that moment: a folder's entries as of its last flush (the tree as it was when the object was
// made, for folders never flushed since), a file's bytes as of its last flush (none for a file
// never flushed: the 0-byte files that a real cut leaves). Files are told apart by inode and birth
// time, which a removed file's reused inode does not share.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <compare>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

#include "support/recording_file_ops.hpp"

namespace ferrolanth::test {

class PowerCutOps : public RecordingOps {
 public:
  // Everything under `root` (which must exist) counts as on the disk already.
  explicit PowerCutOps(const std::filesystem::path& root) : root_(root) {
    std::lock_guard lock(durable_mutex_);
    remember_tree(root_);
  }

  int fsync(int fd) override {
    const int result = RecordingOps::fsync(fd);
    if (result == 0) {
      std::lock_guard lock(durable_mutex_);
      remember(fd);
    }
    return result;
  }

  // Rebuilds under `out` (made here) what the disk would hold of `root` after a cut now.
  void cut(const std::filesystem::path& out) const {
    std::lock_guard lock(durable_mutex_);
    std::filesystem::create_directories(out);
    rebuild(node_of(AT_FDCWD, root_.c_str()), out);
  }

 private:
  struct Node {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t born_sec = 0;
    std::uint32_t born_nsec = 0;
    bool folder = false;
    auto operator<=>(const Node& other) const {
      return std::tie(dev, ino, born_sec, born_nsec) <=> std::tie(other.dev, other.ino, other.born_sec, other.born_nsec);
    }
    bool operator==(const Node& other) const { return (*this <=> other) == 0; }
  };

  static Node node_of(int dir_fd, const char* path, int flags = AT_SYMLINK_NOFOLLOW) {
    struct statx sx {};
    if (::statx(dir_fd, path, flags, STATX_INO | STATX_BTIME | STATX_TYPE, &sx) != 0)
      throw std::runtime_error(std::string("statx failed: ") + path);
    return {makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino), sx.stx_btime.tv_sec,
            sx.stx_btime.tv_nsec, S_ISDIR(sx.stx_mode)};
  }

  // The entries of the open folder `fd` (regular files and folders only).
  std::map<std::string, Node> entries_of(int fd) const {
    std::map<std::string, Node> entries;
    const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) throw std::runtime_error("cannot list a flushed folder");
    DIR* dir = ::fdopendir(dup);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      entries.emplace(name, node_of(::dirfd(dir), name.c_str()));
    }
    ::closedir(dir);
    return entries;
  }

  static std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void remember(int fd) {
    const Node node = node_of(fd, "", AT_EMPTY_PATH);
    if (node.folder) {
      folders_[node] = entries_of(fd);
    } else {
      files_[node] = read_all("/proc/self/fd/" + std::to_string(fd));
    }
  }

  void remember_tree(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + folder.string());
    remember(fd);
    for (const auto& [name, node] : folders_[node_of(fd, "", AT_EMPTY_PATH)]) {
      if (node.folder) {
        remember_tree(folder / name);
      } else {
        files_[node] = read_all(folder / name);
      }
    }
    ::close(fd);
  }

  void rebuild(const Node& folder, const std::filesystem::path& out) const {
    const auto entries = folders_.find(folder);
    if (entries == folders_.end()) return;  // never flushed since it was made: empty
    for (const auto& [name, node] : entries->second) {
      if (node.folder) {
        std::filesystem::create_directory(out / name);
        rebuild(node, out / name);
        continue;
      }
      const auto bytes = files_.find(node);
      std::ofstream(out / name, std::ios::binary) << (bytes == files_.end() ? std::string() : bytes->second);
    }
  }

  const std::filesystem::path root_;
  mutable std::mutex durable_mutex_;
  std::map<Node, std::map<std::string, Node>> folders_;
  std::map<Node, std::string> files_;
};

}  // namespace ferrolanth::test
