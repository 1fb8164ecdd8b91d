/*
 * Tests BlockReader, which hands out a file's contents as numbered blocks of kChunkSize bytes,
 * where only the last block may be short. Each block is returned through give_back before the next
 * is requested. The expected size passed to the constructor decides whether a separate thread
 * reads ahead, so each size runs once with its true size and once with zero, and both must give
 * the same bytes and indexes. A read error ends the sequence with failed() set and no block handed
 * out, and dropping the reader early must still return.
 */
#include "storage/block_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/posix_file.hpp"
#include "storage/chunked_file.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

// The block count below uses this value as the block size.
constexpr std::uint64_t kMiB = 1u << 20;

struct Seen {
  std::vector<std::uint64_t> indexes;
  std::string bytes;
  bool failed = false;
};

Seen read_all(int fd, std::uint64_t expected_size) {
  Seen seen;
  BlockReader reader(fd, 3, expected_size);
  while (auto block = reader.next()) {
    seen.indexes.push_back(block->index);
    seen.bytes.append(block->data.get(), block->size);
    // After a short block, next() must report the end. The loop then calls next() once more, so
    // the end has to be reported again.
    if (block->size < kChunkSize) {
      EXPECT_EQ(reader.next(), nullptr) << "a short block is the last";
    }
    // The block is handed back before the next one is requested, as the reader expects.
    reader.give_back(std::move(block));
  }
  seen.failed = reader.failed();
  return seen;
}

TEST(BlockReader, GivesTheFileInOrderedBlocksWhetherAThreadReadsOrNot) {
  const test::TempDir dir;
  // Zero bytes give no block and one byte gives a single short block. The next three sizes sit
  // just under, on and just over one block, and 6 MiB + 3 gives seven blocks, the last of 3 bytes.
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, kMiB - 1, kMiB, kMiB + 1, 6 * kMiB + 3}) {
    // The expected size decides the thread: the true one, and one that makes a large file read here.
    for (const std::uint64_t hint : {size, std::uint64_t{0}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, told " + std::to_string(hint));
      const std::string content = test::pattern_bytes(size, size + 7);
      test::write_bytes(dir / "file", content);
      auto fd = open_fd(dir / "file", O_RDONLY);
      ASSERT_TRUE(fd.has_value());
      const Seen seen = read_all(fd->get(), hint);
      EXPECT_FALSE(seen.failed);
      EXPECT_TRUE(seen.bytes == content);
      // Ceiling division: 6 MiB + 3 gives 7, kMiB gives 1, and 0 gives 0.
      const std::uint64_t blocks = (size + kMiB - 1) / kMiB;
      ASSERT_EQ(seen.indexes.size(), blocks);
      for (std::uint64_t i = 0; i < blocks; ++i) EXPECT_EQ(seen.indexes[i], i);
    }
  }
}

TEST(BlockReader, EndsWithAFailureWhenAReadFails) {
  // A folder opens for reading, and then every read fails.
  const test::TempDir dir;
  auto fd = open_fd(dir.path(), O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  for (const std::uint64_t hint : {std::uint64_t{0}, 10 * kMiB}) {
    const Seen seen = read_all(fd->get(), hint);
    EXPECT_TRUE(seen.failed);
    // The failure comes before any block is produced, on both the threaded path and the direct
    // path.
    EXPECT_TRUE(seen.indexes.empty());
  }
}

TEST(BlockReader, StopsEarlyWhenDroppedBeforeTheEnd) {
  // The user takes two blocks of a large file and leaves; the reader's thread ends with it.
  const test::TempDir dir;
  test::write_bytes(dir / "file", test::pattern_bytes(20 * kMiB, 1));
  auto fd = open_fd(dir / "file", O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  // The test passes if destroying the reader, with 18 of its 20 blocks not taken, returns.
  BlockReader reader(fd->get(), 3, 20 * kMiB);
  for (int i = 0; i < 2; ++i) {
    auto block = reader.next();
    ASSERT_NE(block, nullptr);
    reader.give_back(std::move(block));
  }
}

}  // namespace
}  // namespace ferrolanth
