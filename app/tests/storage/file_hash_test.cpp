/*
 * Checks that sha256_file_hex matches the in-memory sha256_hex, answers Io for paths it cannot
 * read as files, and consults its optional callback before each block, stopping with Io on a false
 * answer.
 */
#include "storage/file_hash.hpp"

#include <gtest/gtest.h>

#include "crypto/sha256.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using test::TempDir;

TEST(Sha256FileHex, HashesWholeFilesAcrossBufferBoundaries) {
  TempDir dir;
  test::write_bytes(dir / "empty", "");
  EXPECT_EQ(sha256_file_hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Going by the message below, a block is 1 MiB, so these sizes are one byte, exactly one block,
  // and three blocks plus one byte; the seed is the size, so each file's content differs.
  for (std::size_t size : {std::size_t{1}, std::size_t{1} << 20, (std::size_t{3} << 20) + 1}) {
    const std::string content = test::pattern_bytes(size, size);
    test::write_bytes(dir / "file", content);
    EXPECT_EQ(sha256_file_hex(dir / "file"), sha256_hex(content)) << size;
  }
}

TEST(Sha256FileHex, MissingFileOrFolderIsADiskError) {
  TempDir dir;
  EXPECT_EQ(sha256_file_hex(dir / "missing"), std::unexpected(StorageError::Io));
  EXPECT_EQ(sha256_file_hex(dir.path()), std::unexpected(StorageError::Io));
}

TEST(Sha256FileHex, AStopBetweenBlocksIsADiskErrorAndReadsNoFurther) {
  TempDir dir;
  const std::string content = test::pattern_bytes(8u << 20, 3);
  test::write_bytes(dir / "file", content);
  for (const int allowed : {0, 2}) {
    int asked = 0;
    // With allowed 0, the first ask fails at once; with 2, asks one and two pass and the third
    // fails, so asked ends at allowed + 1.
    EXPECT_EQ(sha256_file_hex(dir / "file", [&] { return ++asked <= allowed; }), std::unexpected(StorageError::Io));
    EXPECT_EQ(asked, allowed + 1);
  }
  int asked = 0;
  EXPECT_EQ(sha256_file_hex(dir / "file", [&] { return ++asked > 0; }), sha256_hex(content));
  EXPECT_EQ(asked, 9) << "once before each of the 8 blocks, and once more to find the end";
}

}  // namespace
}  // namespace ferrolanth
