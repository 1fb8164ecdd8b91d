#include "common/posix_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace ferrolanth {
namespace {

using test::pattern_bytes;
using test::TempDir;
using test::write_bytes;

constexpr std::size_t kLargeCap = 64u * 1024 * 1024;

TEST(ReadFilePrefix, GivesTheFileUpToTheCap) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 100u, 65536u, 200001u}) {
    const std::string content = pattern_bytes(size, size + 1);
    write_bytes(dir / "file", content);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, size, size + 1, kLargeCap}) {
      auto read = read_file_prefix(dir / "file", limit);
      ASSERT_TRUE(read.has_value()) << size << " " << limit;
      EXPECT_EQ(*read, content.substr(0, limit)) << size << " " << limit;
    }
  }
}

// A small file under a large cap costs its own size, not the cap's: the old form allocated and
// zeroed the whole cap before reading a few kilobytes.
TEST(ReadFilePrefix, AllocatesForTheFileNotForTheCap) {
  TempDir dir;
  write_bytes(dir / "thumb", pattern_bytes(4096));
  auto read = read_file_prefix(dir / "thumb", kLargeCap + 1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 4096u);
  EXPECT_LT(read->capacity(), 64u * 1024);
}

// Files of the kernel report a size of 0 and still hold text: they are read on to their end.
TEST(ReadFilePrefix, ReadsOnWhenTheSizeIsNotKnown) {
  auto status = read_file_prefix("/proc/self/status", kLargeCap);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
  auto capped = read_file_prefix("/proc/self/status", 10);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(*capped, status->substr(0, 10));
}

TEST(ReadFilePrefix, AMissingFileGivesItsErrno) {
  TempDir dir;
  auto read = read_file_prefix(dir / "absent", 10);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), ENOENT);
}

// A FIFO with no writer would block the open, /dev/zero would be read without end: neither is
// waited for or read.
TEST(OpenRegularFile, RefusesAnythingButARegularFileWithoutWaiting) {
  const test::Watchdog watchdog(test::kDeadline, "opening entries that are no regular file");
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const struct {
    std::filesystem::path path;
    int error;
  } cases[] = {{dir / "fifo", EINVAL}, {dir / "folder", EISDIR}, {dir / "zero", EINVAL},
               {"/dev/null", EINVAL},  {dir / "absent", ENOENT}};
  for (const auto& c : cases) {
    auto opened = open_regular_file(c.path);
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error(), c.error) << c.path;
    auto read = read_file_prefix(c.path, kLargeCap);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }

  write_bytes(dir / "file", "abc");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  auto linked = open_regular_file(dir / "link");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->size, 3u);
  EXPECT_EQ(read_file_prefix(dir / "link", kLargeCap).value(), "abc");
}

TEST(WriteFile, AFifoWithoutAReaderFailsAtOnce) {
  const test::Watchdog watchdog(test::kDeadline, "writing into a FIFO");
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto written = write_file(dir / "fifo", "state", WriteMode::CreateOrTruncate);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), ENXIO);
}


// What another process given the descriptor sees: the bytes, and a file that no one can change.
TEST(SealedMemoryFile, HoldsTheBytesAndRefusesEveryChange) {
  const std::string data = pattern_bytes(3 * 1024 * 1024 + 7);
  auto fd = sealed_memory_file("answer", data);
  ASSERT_TRUE(fd.has_value()) << fd.error();
  struct stat st{};
  ASSERT_EQ(::fstat(fd->get(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), data.size());
  EXPECT_EQ(::fcntl(fd->get(), F_GET_SEALS) & kMemoryFileSeals, kMemoryFileSeals);

  std::string back(data.size(), '\0');
  auto read = pread_full(fd->get(), back.data(), back.size(), 0);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, data.size());
  EXPECT_TRUE(back == data);

  EXPECT_EQ(::pwrite(fd->get(), "x", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::ftruncate(fd->get(), 1), -1);
  EXPECT_EQ(::ftruncate(fd->get(), st.st_size + 1), -1);
  EXPECT_EQ(::fcntl(fd->get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1);
}

TEST(SealedMemoryFile, AnEmptyTextGivesAnEmptySealedFile) {
  auto fd = sealed_memory_file("answer", "");
  ASSERT_TRUE(fd.has_value()) << fd.error();
  struct stat st{};
  ASSERT_EQ(::fstat(fd->get(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(::ftruncate(fd->get(), 10), -1);
}

}  // namespace
}  // namespace ferrolanth
