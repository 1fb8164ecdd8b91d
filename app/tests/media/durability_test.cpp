// What the commands write reaches the disk before they answer: every file flushed after its last
// write, every folder that gained an entry flushed after it, an import's object and thumbnail
// before the snapshot that names them, a backup whole in a folder of its own; what an emulated
// power cut keeps after every answer is a vault that opens; and every folder the program makes is
// 0700, every file 0600, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catcmds/unlocked_vault.hpp"
#include "common/durable_file.hpp"
#include "crypto/crypto.hpp"
#include "import/media_fixtures.hpp"
#include "lib/app_state.hpp"
#include "lib/backup.hpp"
#include "storage/chunked_file.hpp"
#include "support/power_cut_ops.hpp"
#include "support/recording_file_ops.hpp"
#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// An application whose commands write through `ops`.
std::shared_ptr<RecordingAppHandle> app_writing_through(FileOps& ops) {
  auto app = std::make_shared<RecordingAppHandle>();
  app->state().manage(std::make_shared<AppState>(ops));
  app->state().manage(std::make_shared<FfmpegPath>(FfmpegPath{"ffmpeg"}));
  return app;
}

std::string text_value(const CallResult& result) { return nlohmann::json::parse(result.value()).get<std::string>(); }

bool under(const fs::path& path, const std::string& folder_name) {
  for (const auto& part : path) {
    if (part == folder_name) return true;
  }
  return false;
}

// What `ops[from, ops.size())` left unflushed by the index `until` (at most): a file written and
// not flushed after its last write, an entry made (a file created and kept, a rename, a folder)
// whose folder was not flushed after it. Only the calls that `counts` picks make obligations.
std::vector<std::string> unflushed(const std::vector<FileOp>& ops, std::size_t from, std::size_t until,
                                   const std::function<bool(const FileOp&)>& counts = {}) {
  const auto flushed_after = [&](std::size_t i, const fs::path& path) {
    for (std::size_t j = i + 1; j < until; ++j) {
      if (ops[j].kind == OpKind::Flush && !ops[j].failed && ops[j].path.lexically_normal() == path.lexically_normal())
        return true;
    }
    return false;
  };
  const auto gone_after = [&](std::size_t i, const fs::path& path) {
    for (std::size_t j = i + 1; j < ops.size(); ++j) {
      if ((ops[j].kind == OpKind::Rename && ops[j].from == path) || (ops[j].kind == OpKind::Unlink && ops[j].path == path))
        return true;
    }
    return false;
  };
  std::vector<std::string> missing;
  for (std::size_t i = from; i < ops.size(); ++i) {
    const FileOp& op = ops[i];
    if (op.failed || (counts && !counts(op))) continue;
    const auto need = [&](const fs::path& path, const char* why) {
      if (!flushed_after(i, path)) missing.push_back(std::string(why) + " " + op.path.string() + " unflushed: " + path.string());
    };
    switch (op.kind) {
      case OpKind::Write:
      case OpKind::Copy: need(op.path, "written"); break;
      case OpKind::Open:
        if ((op.flags & O_CREAT) != 0 && !gone_after(i, op.path)) need(op.path.parent_path(), "created");
        break;
      case OpKind::Rename: need(op.path.parent_path(), "renamed"); break;
      case OpKind::Mkdir: need(op.path.parent_path(), "made"); break;
      default: break;
    }
  }
  std::ranges::sort(missing);
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

// The index of the first rename onto the snapshot's name at or after `from`.
std::size_t snapshot_rename(const std::vector<FileOp>& ops, std::size_t from) {
  for (std::size_t i = from; i < ops.size(); ++i) {
    if (ops[i].kind == OpKind::Rename && ops[i].path.filename() == "vault.db.enc") return i;
  }
  return ops.size();
}

struct Sources {
  TempDir dir;
  fs::path photo(const std::string& name, std::vector<double> colour) const {
    const fs::path path = dir / name;
    write_bytes(path, encode(solid(320, 240, std::move(colour)).get(), ".jpg"));
    return path;
  }
  fs::path clip(const std::string& name) const {
    const fs::path path = dir / name;
    write_test_clip(path, "1");
    return path;
  }
};

// Each command's calls, from the creation of a vault to its backup, through the real dispatcher:
// by its answer every file it wrote is flushed, and every folder that gained an entry; an import's
// object and thumbnail, with their new folders, before the snapshot that names them.
TEST(Durability, EveryAnswerComesAfterWhatTheCommandWroteIsFlushed) {
  TempDir tmp;
  Sources sources;
  RecordingOps ops;
  auto app = app_writing_through(ops);
  const fs::path vault_dir = tmp / "home" / "vault";
  const fs::path usb_dir = tmp / "media" / "usb";
  const auto credentials = [&](const std::string& password) {
    return args({{"vaultDir", vault_dir.string()}, {"usbDir", usb_dir.string()}, {"password", password}});
  };
  std::string category;
  const struct Step {
    const char* name;
    std::function<void()> run;
    bool imports = false;
  } steps[] = {
      {"vault_init", [&] { ASSERT_TRUE(invoke(*app, "vault_init", credentials(kPassword)).ok()); }},
      {"lockout write", [&] { ASSERT_FALSE(invoke(*app, "vault_unlock", credentials("wrong")).ok()); }},
      {"vault_unlock", [&] { ASSERT_TRUE(invoke(*app, "vault_unlock", credentials(kPassword)).ok()); }},
      {"category_create",
       [&] {
         auto made = invoke(*app, "category_create", args({{"name", "c"}, {"confidentiality", "NORMAL"}}));
         ASSERT_TRUE(made.ok()) << made.error();
         category = text_value(made);
       }},
      {"import photo",
       [&] {
         auto id = invoke(*app, "import_media",
                          args({{"categoryId", category}, {"srcPath", sources.photo("a.jpg", {200, 10, 10}).string()}}));
         ASSERT_TRUE(id.ok()) << id.error();
       },
       true},
      {"import video",
       [&] {
         auto id = invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", sources.clip("b.mp4").string()}}));
         ASSERT_TRUE(id.ok()) << id.error();
       },
       true},
      {"media_set_rating",
       [&] {
         auto listed = invoke(*app, "media_list", args({{"categoryId", category}}));
         const auto id = nlohmann::json::parse(listed.value()).at(0).at("id").get<std::string>();
         ASSERT_TRUE(invoke(*app, "media_set_rating", args({{"mediaId", id}, {"rating", 4}})).ok());
       }},
      {"backup_vault",
       [&] { ASSERT_TRUE(invoke(*app, "backup_vault", args({{"destDir", (tmp / "drive" / "backups").string()}})).ok()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t from = ops.ops().size();
    step.run();
    if (HasFatalFailure()) return;
    const auto calls = ops.ops();
    EXPECT_GT(calls.size(), from);
    EXPECT_EQ(unflushed(calls, from, calls.size()), std::vector<std::string>{});
    if (!step.imports) continue;
    // The object's and the thumbnail's obligations are met before the snapshot takes its name.
    const std::size_t saved = snapshot_rename(calls, from);
    ASSERT_LT(saved, calls.size());
    int media_files = 0;
    for (std::size_t i = from; i < saved; ++i)
      media_files += calls[i].kind == OpKind::Open && (calls[i].flags & O_CREAT) != 0 ? 1 : 0;
    EXPECT_GE(media_files, 2);  // the object and the thumbnail
    EXPECT_EQ(unflushed(calls, from, saved,
                        [](const FileOp& op) { return under(op.path, "objects") || under(op.path, "thumbnails"); }),
              std::vector<std::string>{});
  }
}

// The sealed files of a folder, by relative path, with their bytes.
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_bytes(entry.path());
  }
  return files;
}

// After a power cut that falls right after the last answer, the disk holds a vault that opens
// with its three imports (objects and thumbnails whole), the rating, and a backup that opens too.
TEST(PowerCut, EverythingAnsweredOkIsReadableAfterTheCut) {
  TempDir tmp;
  Sources sources;
  fs::create_directories(tmp / "disk");
  PowerCutOps ops(tmp / "disk");
  auto app = app_writing_through(ops);
  const fs::path vault_dir = tmp / "disk" / "vault";
  const fs::path usb_dir = tmp / "disk" / "usb";
  const auto credentials = args({{"vaultDir", vault_dir.string()}, {"usbDir", usb_dir.string()}, {"password", kPassword}});
  ASSERT_TRUE(invoke(*app, "vault_init", credentials).ok());
  ASSERT_TRUE(invoke(*app, "vault_unlock", credentials).ok());
  auto made = invoke(*app, "category_create", args({{"name", "c"}, {"confidentiality", "NORMAL"}}));
  const auto category = text_value(made);
  const std::vector<fs::path> imported = {sources.photo("a.jpg", {200, 10, 10}), sources.photo("b.jpg", {10, 200, 10}),
                                          sources.clip("c.mp4")};
  std::vector<std::string> ids;
  for (const auto& source : imported) {
    auto id = invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", source.string()}}));
    ASSERT_TRUE(id.ok()) << id.error();
    ids.push_back(text_value(id));
  }
  ASSERT_TRUE(invoke(*app, "media_set_rating", args({{"mediaId", ids[1]}, {"rating", 5}})).ok());
  auto backup = invoke(*app, "backup_vault", args({{"destDir", (tmp / "disk" / "backups").string()}}));
  ASSERT_TRUE(backup.ok()) << backup.error();

  ops.cut(tmp / "after");
  const fs::path after_usb = tmp / "after" / "usb";
  for (const fs::path& folder : {tmp / "after" / "vault", tmp / "after" / "backups" / text_value(backup)}) {
    SCOPED_TRACE(folder.string());
    auto key = open_vault(folder, after_usb, kPassword);
    ASSERT_TRUE(key.has_value()) << display_text(key.error());
    const VaultSnapshot rows = snapshot_of(folder, after_usb);
    ASSERT_EQ(rows.media.size(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto media = find_by_id(rows.media, ids[i]);
      ASSERT_TRUE(media.has_value());
      EXPECT_EQ(media->rating, i == 1 ? 5 : 0);
      const auto plain = decrypt_range(derive_subkey(*key, kLabelMedia), folder / "objects" / media->object_path, 0,
                                       UINT64_MAX);
      ASSERT_TRUE(plain.has_value()) << media->object_path;
      EXPECT_TRUE(*plain == read_bytes(imported[i]));
      ASSERT_TRUE(media->thumbnail_path.has_value());
      EXPECT_TRUE(open_blob(derive_subkey(*key, kLabelThumbnails), read_bytes(folder / "thumbnails" / *media->thumbnail_path)));
    }
  }
}

// The emulation itself loses what was not flushed: a file written without a flush comes back
// empty, a folder made without its parent's flush is gone.
TEST(PowerCut, TheEmulationDropsWhatWasNotFlushed) {
  TempDir tmp;
  fs::create_directories(tmp / "disk");
  PowerCutOps ops(tmp / "disk");
  write_bytes(tmp / "disk" / "unflushed", "bytes");
  fs::create_directories(tmp / "disk" / "lost" / "deeper");
  ASSERT_TRUE(flush_folder(ops, tmp / "disk"));
  fs::create_directories(tmp / "disk" / "late");
  ops.cut(tmp / "after");
  EXPECT_EQ(read_bytes(tmp / "after" / "unflushed"), "");
  EXPECT_TRUE(fs::is_directory(tmp / "after" / "lost"));
  EXPECT_FALSE(fs::exists(tmp / "after" / "lost" / "deeper"));
  EXPECT_FALSE(fs::exists(tmp / "after" / "late"));
}

// Two backups at once, on two threads: two folders, each whole, neither written into by the other.
// A second one that fails part-way (a full disk at its third file) leaves the first as it was.
TEST(BackupFolders, TwoBackupsNeverShareAFolder) {
  OpenVault open;
  auto& [tmp, app, vault] = open;
  Sources sources;
  auto made = invoke(*app, "category_create", args({{"name", "c"}, {"confidentiality", "NORMAL"}}));
  const auto category = text_value(made);
  for (const auto& photo : {sources.photo("a.jpg", {1, 2, 3}), sources.photo("b.jpg", {200, 2, 3})})
    ASSERT_TRUE(invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", photo.string()}})).ok());
  const fs::path dest = tmp / "backups";

  CommandResult<std::string> first, second;
  {
    std::jthread a([&] { first = backup_vault(state_of(*app), dest.string()); });
    std::jthread b([&] { second = backup_vault(state_of(*app), dest.string()); });
  }
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*first, *second);
  for (const auto& name : {*first, *second}) {
    EXPECT_TRUE(name.starts_with("ferrolanth-backup-"));
    EXPECT_EQ(snapshot_of(dest / name, vault.usb_dir).media.size(), 2u);
  }

  // The folder of the current second and of the next are taken: the backup waits for a free one.
  const auto kept = files_of(dest / *first);
  const std::int64_t now = unix_now();
  for (std::int64_t s : {now, now + 1}) fs::create_directories(dest / ("ferrolanth-backup-" + std::to_string(s)));
  auto third = backup_vault(state_of(*app), dest.string());
  ASSERT_TRUE(third.has_value());
  EXPECT_GE(std::stoll(third->substr(std::string("ferrolanth-backup-").size())), now + 2);
  EXPECT_EQ(snapshot_of(dest / *third, vault.usb_dir).media.size(), 2u);

  // The disk fills up during the next one: it answers a disk error, and the first is untouched.
  RecordingOps full(Injection{OpKind::Copy, 3, Injected::Error, ENOSPC});
  EXPECT_EQ(backup_into(vault.vault_dir, dest, full), std::unexpected(std::error_code(ENOSPC, std::generic_category())));
  EXPECT_TRUE(full.injected());
  EXPECT_EQ(files_of(dest / *first), kept);
  ASSERT_TRUE(invoke(*app, "vault_lock").ok());
}

// The mode of everything under `root`, by relative path, for the folders and files it holds.
std::map<std::string, mode_t> modes_under(const fs::path& root) {
  std::map<std::string, mode_t> modes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    modes[fs::relative(entry.path(), root).string()] = st.st_mode;
  }
  return modes;
}

// Whatever the umask, what the program makes is the user's alone: the vault and its folders, the
// key folder, the folders of the objects and thumbnails, the backups and all that they hold.
TEST(FileModes, FoldersArePrivateAndFiles0600WhateverTheUmask) {
  Sources sources;
  const fs::path photo = sources.photo("a.jpg", {9, 9, 9});
  const fs::path clip = sources.clip("b.mp4");
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir tmp;
    const mode_t previous = ::umask(mask);
    auto app = make_app();
    const auto credentials = args({{"vaultDir", (tmp / "new" / "vault").string()},
                                   {"usbDir", (tmp / "key" / "usb").string()},
                                   {"password", kPassword}});
    const bool done = [&] {
      if (!invoke(*app, "vault_init", credentials).ok()) return false;
      if (invoke(*app, "vault_unlock", args({{"vaultDir", (tmp / "new" / "vault").string()},
                                             {"usbDir", (tmp / "key" / "usb").string()},
                                             {"password", "wrong"}}))
              .ok())
        return false;
      if (!invoke(*app, "vault_unlock", credentials).ok()) return false;
      auto made = invoke(*app, "category_create", args({{"name", "c"}, {"confidentiality", "NORMAL"}}));
      const auto category = text_value(made);
      for (const auto& source : {photo, clip}) {
        if (!invoke(*app, "import_media", args({{"categoryId", category}, {"srcPath", source.string()}})).ok())
          return false;
      }
      if (!invoke(*app, "backup_vault", args({{"destDir", (tmp / "drive" / "backups").string()}})).ok()) return false;
      // The unlock's failed attempt was wiped by the good one: one more leaves the state's file.
      if (!invoke(*app, "vault_lock").ok()) return false;
      return !invoke(*app, "vault_unlock", args({{"vaultDir", (tmp / "new" / "vault").string()},
                                                 {"usbDir", (tmp / "key" / "usb").string()},
                                                 {"password", "wrong"}}))
                  .ok();
    }();
    ::umask(previous);
    ASSERT_TRUE(done);
    const auto modes = modes_under(tmp.path());
    EXPECT_TRUE(modes.contains("new/vault/lockout.state"));
    EXPECT_TRUE(modes.contains("key/usb/ferrolanth.key"));
    int folders = 0, files = 0;
    for (const auto& [path, mode] : modes) {
      if (S_ISDIR(mode)) {
        ++folders;
        EXPECT_EQ(mode & 07777, 0700u) << path;
      } else {
        ++files;
        EXPECT_TRUE(S_ISREG(mode)) << path;
        EXPECT_EQ(mode & 07777, 0600u) << path;
      }
    }
    // The vault's and the backup's own folders, two levels per object and thumbnail, and more.
    EXPECT_GE(folders, 25);
    EXPECT_GE(files, 12);
  }
}

}  // namespace
}  // namespace ferrolanth
