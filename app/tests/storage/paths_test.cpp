/*
 * Checks how object_rel_path turns an identifier into a two-level relative path, and how safe_join
 * resolves a root, creates the directories of the joined path and refuses relative paths that
 * could leave the root.
 */
#include "storage/paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ObjectRelPath, TakesTwoLevelsFromTheIdentifier) {
  struct Case {
    std::string id, expected;
  };
  // Each level is one pair of characters, and a pair is used only when it is two single-byte
  // characters; otherwise that level is "00". For example, in "aébcd" the first pair "aé" is 3
  // bytes, giving "00", and the second pair "bc" is kept. A missing or half pair also gives "00",
  // as with "a" or the "c" of "abc".
  const Case cases[] = {
      {"0f3c9a1e-7b2d-4c1e-9f00-123456789abc", "0f/3c/0f3c9a1e-7b2d-4c1e-9f00-123456789abc.enc"},
      {"a", "00/00/a.enc"},
      {"", "00/00/.enc"},
      {"abc", "ab/00/abc.enc"},
      {"abcd", "ab/cd/abcd.enc"},
      {"\xc3\xa9\xc3\xa8xyz", "00/xy/\xc3\xa9\xc3\xa8xyz.enc"},     // "éèxyz": two 2-byte characters first
      {"a\xc3\xa9" "bcd", "00/bc/a\xc3\xa9" "bcd.enc"},            // "aébcd": the first pair is 3 bytes
      {"ab\xe2\x82\xac" "c", "ab/00/ab\xe2\x82\xac" "c.enc"},      // "ab€c"
      {"\x80\x80zz", "00/00/\x80\x80zz.enc"},                      // malformed: "\x80\x80" is one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object_rel_path(c.id), c.expected);
  }
}

TEST(SafeJoin, CreatesTheCanonicalRootAndBothLevels) {
  TempDir dir;
  const fs::path root = dir / "vault" / "objects";
  const std::string rel = object_rel_path("0f3c9a1e-7b2d-4c1e-9f00-123456789abc");
  // safe_join creates the root and each directory above the last component, but not the final
  // file.
  auto joined = safe_join(root, rel);
  ASSERT_TRUE(joined.has_value());
  const fs::path canonical_root = fs::canonical(root);
  EXPECT_EQ(*joined, canonical_root / "0f" / "3c" / "0f3c9a1e-7b2d-4c1e-9f00-123456789abc.enc");
  EXPECT_TRUE(fs::is_directory(canonical_root / "0f" / "3c"));
  EXPECT_FALSE(fs::exists(*joined));
}

TEST(SafeJoin, ResolvesLinksAndDotsInTheRoot) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The root is made canonical before joining: the link and "." resolve to "real", and the missing
  // "sub" is created.
  auto joined = safe_join(dir / "link" / "." / "sub", "ab/file.enc");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, fs::canonical(dir.path()) / "real" / "sub" / "ab" / "file.enc");
}

TEST(SafeJoin, RefusesParentRootDriveAndLeadingDotComponents) {
  TempDir dir;
  // Backslashes count as separators. A component of "..", an absolute or server path, a drive
  // prefix, or a leading "." is refused, even where later components would cancel it out.
  const char* refused[] = {
      "..",        "../x",        "a/../b",      "a/..",      "a\\..\\b",     "/etc/passwd", "\\x",
      "//server/share", "\\\\server\\share\\x", "C:",   "C:x",       "c:/x",      "Z:\\x",       ".",
      "./a",       ".\\a",        "a/b/../../..",
  };
  for (const char* rel : refused) {
    EXPECT_EQ(safe_join(dir.path(), rel), std::unexpected(StorageError::InvalidPath)) << rel;
  }
  // An embedded NUL byte is refused as well.
  EXPECT_EQ(safe_join(dir.path(), std::string_view("ab/c\0d", 6)), std::unexpected(StorageError::InvalidPath));
}

TEST(SafeJoin, DropsInnerDotsAndRepeatedSeparators) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  struct Case {
    std::string rel;
    fs::path expected;
  };
  const Case cases[] = {
      {"a/./b", root / "a" / "b"},
      {"a//b", root / "a" / "b"},
      {"a\\b\\c.enc", root / "a" / "b" / "c.enc"},
      {"a/b\\c", root / "a" / "b" / "c"},
      {"a/b/", root / "a" / "b"},
      {"a", root / "a"},
      {"1:x/y", root / "1:x" / "y"},
      {"ab:/y", root / "ab:" / "y"},
      {"a/C:/y", root / "a" / "C:" / "y"},
      {"..a/b.", root / "..a" / "b."},
      {"", root},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_join(dir.path(), c.rel), c.expected) << c.rel;
  }
  // The parent directories are created as the cases run, so root/a/b exists afterwards.
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
}

TEST(SafeJoin, RootThatCannotBeCreatedIsADiskError) {
  TempDir dir;
  test::write_bytes(dir / "file", "x");
  // A root below a regular file cannot be created, and a root that is itself a file fails the same
  // way whether or not there is a path to join.
  EXPECT_EQ(safe_join(dir / "file" / "root", "ab/cd"), std::unexpected(StorageError::Io));
  EXPECT_EQ(safe_join(dir / "file", "ab/cd"), std::unexpected(StorageError::Io));
  // A root that resolves, to a file: with nothing to join as with a path to join.
  EXPECT_EQ(safe_join(dir / "file", ""), std::unexpected(StorageError::Io));
  EXPECT_EQ(safe_join(dir / "file", "cd"), std::unexpected(StorageError::Io));
}

}  // namespace
}  // namespace ferrolanth
