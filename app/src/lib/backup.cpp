#include "lib/backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/durable_file.hpp"
#include "db/snapshot.hpp"
#include "storage/storage_error.hpp"

namespace ferrolanth {

namespace fs = std::filesystem;

namespace {

// Threads that copy a backup's files, the calling one included: the flushes of small files wait
// on the disk one by one, and a few at a time overlap.
constexpr std::size_t kCopyThreads = 4;

// Seconds tried for a backup folder's name before the backup gives up.
constexpr int kClaimAttempts = 5;

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

// What a copy has to do once its source is listed: the files to copy and every folder that gains
// entries, so that each is flushed once its files are.
struct CopyPlan {
  struct File {
    fs::path source;
    fs::path target;
    mode_t mode;
  };
  std::vector<File> files;
  std::vector<fs::path> folders;
};

// Lists `source` into `plan`, making each target folder (0700) as it is met. `excluded` is the top
// target folder: an entry of the source that is that same folder (the destination was chosen
// inside the vault) is not listed.
std::expected<void, std::error_code> plan_tree(FileOps& ops, const fs::path& source, const fs::path& target,
                                               const fs::path& excluded, CopyPlan& plan) {
  plan.folders.push_back(target);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path entry_target = target / entry.path().filename();
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      const bool is_output = fs::equivalent(entry.path(), excluded, ec);
      if (ec) return std::unexpected(ec);
      if (is_output) continue;
      if (ops.mkdir(entry_target.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code(errno));
      if (auto planned = plan_tree(ops, entry.path(), entry_target, excluded, plan); !planned) return planned;
      continue;
    }
    plan.files.push_back({entry.path(), entry_target, static_cast<mode_t>(status.permissions() & fs::perms::all)});
  }
  if (ec) return std::unexpected(ec);
  return {};
}

// Copies and flushes the plan's files on a few threads, so that their flushes overlap, then
// flushes each folder once. The first failure stops the copies not yet begun.
std::expected<void, std::error_code> run_plan(FileOps& ops, const CopyPlan& plan) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> failure{0};
  const auto copy_files = [&] {
    for (std::size_t i = next++; i < plan.files.size() && failure.load() == 0; i = next++) {
      const CopyPlan::File& file = plan.files[i];
      if (auto copied = copy_file_flushed(ops, file.source, file.target, file.mode); !copied) {
        int expected = 0;
        failure.compare_exchange_strong(expected, copied.error());
      }
    }
  };
  {
    const std::size_t helpers = std::min<std::size_t>(kCopyThreads - 1, plan.files.size() / 2);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
      try {
        threads.emplace_back(copy_files);
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread copies the rest
      }
    }
    copy_files();
  }
  if (failure.load() != 0) return std::unexpected(errno_code(failure.load()));
  for (const fs::path& folder : plan.folders) {
    if (auto flushed = flush_folder(ops, folder); !flushed) return std::unexpected(errno_code(flushed.error()));
  }
  return {};
}

std::expected<void, std::error_code> copy_tree(FileOps& ops, const fs::path& source, const fs::path& target) {
  auto made = make_private_folders(ops, target);
  if (!made) return std::unexpected(errno_code(made.error()));
  CopyPlan plan;
  if (auto planned = plan_tree(ops, source, target, target, plan); !planned) return planned;
  if (auto copied = run_plan(ops, plan); !copied) return copied;
  if (auto flushed = flush_made_folders(ops, *made); !flushed) return std::unexpected(errno_code(flushed.error()));
  return {};
}

// Makes the backup folder inside `dest_dir` (made with its parents), which no other backup may
// share: a name already taken (a backup in the same second) waits for the clock's next second and
// takes that. Gives the name.
std::expected<std::string, std::error_code> claim_backup_folder(FileOps& ops, const fs::path& dest_dir) {
  auto made = make_private_folders(ops, dest_dir);
  if (!made) return std::unexpected(errno_code(made.error()));
  std::int64_t second = unix_now();
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    std::string name = "ferrolanth-backup-" + std::to_string(second);
    if (ops.mkdir((dest_dir / name).c_str(), 0700) == 0) {
      if (auto flushed = flush_made_folders(ops, *made); !flushed) return std::unexpected(errno_code(flushed.error()));
      return name;
    }
    if (errno != EEXIST) return std::unexpected(errno_code(errno));
    ++second;
    while (unix_now() < second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second = std::max(second, unix_now());
  }
  return std::unexpected(errno_code(EEXIST));
}

// Where `dest`, an absolute path, leads once its missing folders are made: the components that
// exist are followed as the system follows them (links resolved), and each missing one is taken
// as the plain folder that creating it makes, so a ".." after it returns to the folder above.
// None when a component that exists cannot be resolved (a dangling link, a loop, no access):
// where it would lead cannot be told.
std::optional<fs::path> resolve_destination(const fs::path& dest) {
  fs::path resolved = dest.root_path();
  for (const fs::path& part : dest.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path next = resolved / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (status.type() == fs::file_type::not_found) {
      resolved = next;
      continue;
    }
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(next, ec);
    if (ec) return std::nullopt;
    resolved = std::move(real);
  }
  return resolved;
}

// Whether `path` is `folder` or lies inside it; both canonical.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last component of a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool is_backup_destination(const fs::path& vault_dir, const std::string& dest_dir) {
  const fs::path dest(dest_dir);
  if (!dest.is_absolute()) return false;
  std::error_code ec;
  const fs::path vault = fs::canonical(vault_dir, ec);
  // A vault folder that cannot be resolved cannot be listed either: nothing of it can be copied
  // into itself.
  if (ec) return true;
  const std::optional<fs::path> resolved = resolve_destination(dest);
  return resolved && !is_within(*resolved, vault);
}

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& source, const fs::path& target,
                                                        FileOps& ops) {
  return copy_tree(ops, source, target);
}

std::expected<std::string, std::error_code> backup_into(const fs::path& vault_dir, const fs::path& dest_dir,
                                                        FileOps& ops) {
  auto name = claim_backup_folder(ops, dest_dir);
  if (!name) return name;
  // The copy's own folders are flushed by the copy; the destination gained the backup folder.
  if (auto copied = copy_dir_recursive(vault_dir, dest_dir / *name, ops); !copied) return std::unexpected(copied.error());
  if (auto flushed = flush_folder(ops, dest_dir); !flushed) return std::unexpected(errno_code(flushed.error()));
  return name;
}

CommandResult<std::string> backup_vault(AppState& state, const std::string& dest_dir) {
  std::optional<KeyBytes> key;
  {
    auto stored = state.master_key.lock();
    if (!*stored) return std::unexpected(kVaultLocked);
    key = **stored;
  }
  fs::path vault_dir;
  {
    auto stored = state.vault_dir.lock();
    if (!*stored) return std::unexpected(kVaultLocked);
    vault_dir = **stored;
  }
  // Before the audit row and the save: a refused destination writes nothing.
  if (!is_backup_destination(vault_dir, dest_dir))
    return std::unexpected(std::string(display_text(StorageError::InvalidPath)));
  {
    auto db = state.db.lock();
    if (!*db) return std::unexpected(kVaultLocked);
    if (auto added = append_audit(**db, unix_now(), "backup_created", std::nullopt); !added)
      return std::unexpected(std::move(added).error());
    if (auto saved = save_snapshot(**db, vault_dir, *key, state.file_ops); !saved)
      return std::unexpected(std::move(saved).error());
  }
  auto name = backup_into(vault_dir, dest_dir, state.file_ops);
  if (!name) return std::unexpected("erreur disque");
  return std::move(*name);
}

}  // namespace ferrolanth
