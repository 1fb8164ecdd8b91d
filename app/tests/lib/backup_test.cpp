/*
 * Tests copy_dir_recursive and the backup_vault command built on it. The copy tests check that
 * files, folders and permission bits are copied and links skipped, and that same-named files are
 * overwritten. They also check that the copy stops at the first failure and leaves its own output
 * out when the target lies inside the source. The backup_vault tests call the app through invoke
 * on a locked or an unlocked test vault. They check the refusals and that a refused destination
 * leaves every file untouched, as well as what a failed save or a failed copy leaves in the audit
 * log.
 */
#include "lib/backup.hpp"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// Makes the parent folders first so a file can be written at any depth.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CopyDirRecursive, CopiesFilesFoldersAndPermissionsButNoLinks) {
  TempDir tmp;
  const fs::path src = tmp / "vault";
  write_file(src / "vault.header", "header");
  write_file(src / "objects" / "ab" / "cd" / "x.enc", "object");
  fs::create_directories(src / "trash");
  // Read-only bits for owner and group are set so the test can check that the copy carries them
  // over.
  fs::permissions(src / "vault.header", fs::perms::owner_read | fs::perms::group_read);
  write_file(tmp / "outside" / "secret", "outside");
  // Links to a folder and a file outside the source; the copy must not hold either one.
  fs::create_symlink(tmp / "outside", src / "dir_link");
  fs::create_symlink(tmp / "outside" / "secret", src / "file_link");

  // Several parent folders do not exist yet; the copy makes them itself.
  const fs::path dst = tmp / "new" / "parents" / "backup";
  ASSERT_TRUE(copy_dir_recursive(src, dst).has_value());

  EXPECT_EQ(read_file(dst / "vault.header"), "header");
  EXPECT_EQ(read_file(dst / "objects" / "ab" / "cd" / "x.enc"), "object");
  EXPECT_TRUE(fs::is_directory(dst / "trash"));
  EXPECT_TRUE(fs::is_empty(dst / "trash"));
  EXPECT_EQ(fs::status(dst / "vault.header").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  // symlink_status looks at the link itself, so this also fails if a link was copied as a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "dir_link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "file_link")));
}

TEST(CopyDirRecursive, ReplacesFilesOfTheSameNameAndKeepsOthers) {
  TempDir tmp;
  write_file(tmp / "src" / "a", "new");
  // The old content is longer than the new, so a replaced file must be truncated, not partly
  // overwritten.
  write_file(tmp / "dst" / "a", "old content");
  write_file(tmp / "dst" / "b", "kept");
  ASSERT_TRUE(copy_dir_recursive(tmp / "src", tmp / "dst").has_value());
  EXPECT_EQ(read_file(tmp / "dst" / "a"), "new");
  EXPECT_EQ(read_file(tmp / "dst" / "b"), "kept");
}

TEST(CopyDirRecursive, StopsAtTheFirstFailure) {
  TempDir tmp;
  write_file(tmp / "src" / "a", "a");
  // A folder where the copy of the file must go cannot be replaced by it.
  fs::create_directories(tmp / "dst" / "a");
  auto copied = copy_dir_recursive(tmp / "src", tmp / "dst");
  ASSERT_FALSE(copied.has_value());
  // The error is a non-zero error code; its exact value is not checked.
  EXPECT_TRUE(copied.error());

  auto missing = copy_dir_recursive(tmp / "no such folder", tmp / "dst2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::is_directory(tmp / "dst2"));  // the target is made before the listing

  // A FIFO is neither a file nor a folder, so the copy fails on it; mkfifo must succeed first for
  // this check to mean anything.
  ASSERT_EQ(mkfifo((tmp / "src" / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(copy_dir_recursive(tmp / "src", tmp / "dst3").has_value());
}

TEST(CopyDirRecursive, LeavesItsOwnOutputOutOfTheListing) {
  TempDir tmp;
  const fs::path src = tmp / "vault";
  write_file(src / "vault.header", "header");
  write_file(src / "objects" / "o", "object");
  // Two targets inside the source, one directly in it and one several levels down, where listing
  // could otherwise reach the copy's own growing output.
  for (const fs::path& dst : {src / "backup", src / "objects" / "deeper" / "backup"}) {
    ASSERT_TRUE(copy_dir_recursive(src, dst).has_value()) << dst;
    EXPECT_EQ(read_file(dst / "vault.header"), "header");
    EXPECT_EQ(read_file(dst / "objects" / "o"), "object");
    EXPECT_FALSE(fs::exists(dst / "backup" / "backup"));
  }
  // The second copy holds the first one, which was ordinary content by then, but not itself.
  const fs::path second = src / "objects" / "deeper" / "backup";
  // The first backup already existed when the second copy listed the source, so it was copied as
  // ordinary content.
  EXPECT_TRUE(fs::exists(second / "backup" / "vault.header"));
  EXPECT_FALSE(fs::exists(second / "objects" / "deeper" / "backup"));
}

}  // namespace
}  // namespace ferrolanth

namespace ferrolanth {
namespace {

using namespace ferrolanth::test;

// Event names of the audit rows, in snapshot order.
std::vector<std::string> audit_events(const VaultSnapshot& snapshot) {
  std::vector<std::string> events;
  for (const auto& row : snapshot.audit_log) events.push_back(row.event);
  return events;
}

TEST(BackupVault, OnALockedVaultAnswersVaultLockedAndWritesNothing) {
  TempDir tmp;
  auto app = make_app();
  // A locked vault gets its refusal before any path work, so the destination is never created.
  EXPECT_EQ(invoke(*app, "backup_vault", args({{"destDir", (tmp / "dest").string()}})).error(), "coffre verrouillé");
  EXPECT_FALSE(fs::exists(tmp / "dest"));
}

TEST(BackupVault, CopiesTheSealedFilesIntoANewFolderThatOpensWithTheSameKey) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  write_file(vault.vault_dir / "objects" / "ab" / "cd" / "abcd.enc", "sealed object");
  // A link inside the vault to the key folder checks that the backup cannot carry the key along
  // through it.
  fs::create_symlink(vault.usb_dir, vault.vault_dir / "link-to-key-folder");

  const fs::path dest = tmp / "backups" / "new";
  auto result = invoke(*app, "backup_vault", args({{"destDir", dest.string()}}));
  ASSERT_TRUE(result.ok()) << result.error();
  // The command answers the new folder's name as a JSON string; the copy lives under destDir with
  // that name.
  const std::string name = nlohmann::json::parse(result.value()).get<std::string>();
  ASSERT_TRUE(name.starts_with("ferrolanth-backup-")) << name;
  const fs::path copy = dest / name;
  ASSERT_TRUE(fs::is_directory(copy));

  EXPECT_EQ(read_file(copy / "vault.header"), read_file(vault.vault_dir / "vault.header"));
  EXPECT_EQ(read_file(copy / "objects" / "ab" / "cd" / "abcd.enc"), "sealed object");
  EXPECT_TRUE(fs::is_directory(copy / "trash") && fs::is_empty(copy / "trash"));
  EXPECT_TRUE(fs::is_directory(copy / "thumbnails"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "link-to-key-folder")));
  // The key file stays out of the copy.
  EXPECT_FALSE(fs::exists(copy / "ferrolanth.key"));
  // The copy already holds the backup_created row, so that row is saved before the files are
  // copied.
  EXPECT_EQ(audit_events(test::snapshot_of(copy, vault.usb_dir)),
            (std::vector<std::string>{"unlock_success", "backup_created"}));
  EXPECT_EQ(vault.last_audit_event(), "backup_created");

  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  // Unlocking the copy with the original key folder and password shows the copy is a complete
  // vault.
  auto reopened = invoke(*app, "vault_unlock",
                         args({{"vaultDir", copy.string()}, {"usbDir", vault.usb_dir.string()},
                               {"password", test::kPassword}}));
  EXPECT_EQ(reopened.value(), "null") << reopened.error();
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

// Every path under `dir`, links and folders included.
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> paths;
  // Paths are made relative to dir so two trees can be compared by name.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.insert(entry.path().lexically_relative(dir).string());
  return paths;
}

TEST(BackupVault, RefusesTheVaultItselfAndRelativePathsBeforeWritingAnything) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  // These links reach the vault directly, through another link, into one of its folders, or to a
  // place not made yet. A refusal therefore has to follow links and dots, not only compare path
  // text.
  fs::create_symlink(vault.vault_dir, outside / "link-to-vault");
  fs::create_symlink(vault.vault_dir / "objects", outside / "link-to-objects");
  fs::create_symlink(outside / "link-to-vault", outside / "link-to-link");
  fs::create_symlink(vault.vault_dir / "objects" / "not-yet", outside / "dangling-link");
  const std::string vault_text = vault.vault_dir.string();
  const struct {
    const char* label;
    std::string dest;
  } cases[] = {
      {"the vault folder", vault_text},
      {"the vault folder with a trailing separator", vault_text + "/"},
      {"the vault folder spelt with a dot", vault_text + "/."},
      {"a folder inside it", (vault.vault_dir / "objects").string()},
      {"a new folder inside it", (vault.vault_dir / "trash" / "new" / "deeper").string()},
      {"a link to it", (outside / "link-to-vault").string()},
      {"a link to a link to it", (outside / "link-to-link").string()},
      {"a new folder behind a link to it", (outside / "link-to-vault" / "new").string()},
      {"a link to a folder inside it", (outside / "link-to-objects").string()},
      {"back into it past a folder not made yet", (outside / "missing" / ".." / ".." / "vault").string()},
      {"a link to it past a folder not made yet", (outside / "missing" / ".." / "link-to-vault").string()},
      {"a link that leads nowhere yet", (outside / "dangling-link").string()},
      {"a folder behind a link that leads nowhere yet", (outside / "dangling-link" / "new").string()},
      {"empty", ""},
      {"relative", "backups"},
      {"relative to the current folder", "./backups"},
  };
  // The tree and the saved catalogue are recorded before the calls, so a refusal that wrote
  // anything, even an audit row, shows up below.
  const auto before = tree_of(vault.vault_dir);
  const std::string snapshot_before = read_file(vault.vault_dir / "vault.db.enc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case, including empty and relative paths, gets the same refusal text.
    EXPECT_EQ(invoke(*app, "backup_vault", args({{"destDir", c.dest}})).error(), "chemin invalide");
  }
  EXPECT_EQ(tree_of(vault.vault_dir), before);
  EXPECT_EQ(tree_of(outside),
            (std::set<std::string>{"link-to-vault", "link-to-objects", "link-to-link", "dangling-link"}));
  EXPECT_EQ(read_file(vault.vault_dir / "vault.db.enc"), snapshot_before) << "no audit row, no save";
  // A relative destination is not created under the process's current folder either.
  EXPECT_FALSE(fs::exists("backups"));

  // A folder beside the vault whose name begins like the vault's is no part of it; a link to the
  // folder that holds the vault leads outside it too.
  fs::create_symlink(tmp.path(), outside / "link-to-parent");
  // A sibling folder whose name begins like the vault's, and a path through a link to the vault's
  // parent, are both accepted. A shared name prefix alone does not make a path part of the vault.
  for (const fs::path& dest : {tmp / "vault-backups", outside / "link-to-parent" / "backups"}) {
    auto result = invoke(*app, "backup_vault", args({{"destDir", dest.string()}}));
    ASSERT_TRUE(result.ok()) << dest << ": " << result.error();
    EXPECT_TRUE(fs::exists(dest / nlohmann::json::parse(result.value()).get<std::string>() / "vault.db.enc"));
  }
  // Only the two accepted backups added audit rows.
  EXPECT_EQ(audit_events(vault.snapshot()), (std::vector<std::string>{"unlock_success", "backup_created", "backup_created"}));
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(BackupVault, AFailedSaveAnswersItsTextAndCopiesNothing) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  // The vault folder is gone (its drive removed): the save before the copy cannot write.
  const fs::path moved = tmp / "moved";
  // Moving the vault folder away makes the save before the copy fail.
  fs::rename(vault.vault_dir, moved);
  const fs::path dest = tmp / "dest";
  auto result = invoke(*app, "backup_vault", args({{"destDir", dest.string()}}));
  ASSERT_FALSE(result.ok());
  // The answer is the save's own error text, neither the copy failure's text nor the locked
  // refusal.
  EXPECT_NE(result.error(), "erreur disque");
  EXPECT_NE(result.error(), "coffre verrouillé");
  EXPECT_FALSE(fs::exists(dest));
  // The vault stays unlocked after the failure.
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");

  // The audit row stayed in the open catalogue: the next save holds it.
  fs::rename(moved, vault.vault_dir);
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  // The backup_created row was kept in the open catalogue, and the save made on locking wrote it
  // before the lock row.
  EXPECT_EQ(audit_events(vault.snapshot()), (std::vector<std::string>{"unlock_success", "backup_created", "lock"}));
}

TEST(BackupVault, AFailedCopyAnswersDiskErrorAndKeepsTheSavedAuditRow) {
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  write_file(tmp / "a-file", "not a folder");
  // A regular file as the destination lets the save succeed but makes the copy fail.
  EXPECT_EQ(invoke(*app, "backup_vault", args({{"destDir", (tmp / "a-file").string()}})).error(), "erreur disque");
  // The audit row was saved before the copy began, so it stays even though the copy failed.
  EXPECT_EQ(vault.last_audit_event(), "backup_created");
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

}  // namespace
}  // namespace ferrolanth
