/*
 * Tests the key file of a vault folder: read_key_file accepts only "ferrolanth.key" made of the
 * magic "ZRK1" and 32 secret bytes, and write_key_file creates it with owner-only rights and
 * refuses to replace anything already at that name.
 */
#include "vault/key_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/crypto.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

TEST(ReadKeyFile, GivesTheSecretOfAWellFormedFile) {
  TempDir dir;
  std::string secret;
  // Bytes 200 to 231 all lie above 127, so a reader that mixes signed and unsigned chars would get
  // them wrong.
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(200 + i));
  write_bytes(dir / "ferrolanth.key", "ZRK1" + secret);
  auto read = read_key_file(dir.path());
  ASSERT_TRUE(read.has_value());
  // The lambda compares each byte of the view with the secret's char cast to unsigned, so that a
  // char of 200 matches a byte of 200.
  EXPECT_TRUE(std::ranges::equal(read->view(), std::string_view(secret),
                                 [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST(ReadKeyFile, RefusesMissingShortLongAndForeignFiles) {
  TempDir dir;
  EXPECT_EQ(read_key_file(dir.path()), std::unexpected(VaultError::BadKeyFile)) << "missing";
  // One byte either side of the 36 correct bytes, and the magic compared case by case.
  const std::pair<const char*, std::string> cases[] = {
      {"35 bytes", "ZRK1" + std::string(31, 's')},
      {"37 bytes", "ZRK1" + std::string(33, 's')},
      {"other magic", "ZRK2" + std::string(32, 's')},
      {"lowercase magic", "zrk1" + std::string(32, 's')},
      {"empty", ""},
      {"one mebibyte", "ZRK1" + std::string(1 << 20, 's')},
  };
  for (const auto& [what, content] : cases) {
    write_bytes(dir / "ferrolanth.key", content);
    EXPECT_EQ(read_key_file(dir.path()), std::unexpected(VaultError::BadKeyFile)) << what;
  }
  std::filesystem::remove(dir / "ferrolanth.key");
  // A folder at the key's name is refused like a bad file.
  std::filesystem::create_directory(dir / "ferrolanth.key");
  EXPECT_EQ(read_key_file(dir.path()), std::unexpected(VaultError::BadKeyFile)) << "a folder";
}

TEST(WriteKeyFile, CreatesAPrivateFileAndNeverOverwrites) {
  TempDir dir;
  const std::string content = new_key_file();
  ASSERT_TRUE(write_key_file(dir.path(), content).has_value());
  EXPECT_EQ(read_bytes(dir / "ferrolanth.key"), content);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ferrolanth.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(write_key_file(dir.path(), new_key_file()), std::unexpected(VaultError::KeyFileExists));
  EXPECT_EQ(read_bytes(dir / "ferrolanth.key"), content);

  TempDir other;
  // The link points at a target that does not exist, so the link is dangling.
  std::filesystem::create_symlink(other / "target", other / "ferrolanth.key");
  EXPECT_TRUE(key_file_present(other.path())) << "a dangling link counts";
  EXPECT_EQ(write_key_file(other.path(), content), std::unexpected(VaultError::KeyFileExists));
  // Writing through the link would have created the target.
  EXPECT_FALSE(std::filesystem::exists(other / "target"));

  // The vault folder does not exist, so the failure is an I/O error rather than KeyFileExists.
  EXPECT_EQ(write_key_file(dir / "missing", content), std::unexpected(VaultError::Io));
}

}  // namespace
}  // namespace ferrolanth
