// lib/usb_watcher.hpp
// The USB watcher: every unlock starts a detached thread that, every 1.5 s, checks that the session
// it was started for is still the open one, with the same key folder, and that the key file can
// still be read, and locks the vault (audit event "usb_removed") when it cannot, whether or not the
// last save succeeds. A session has one watcher: a lock or a later unlock, even of the same key
// folder, ends the earlier session's watcher at its next pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "db/atomic_file.hpp"
#include "lib/app_handle.hpp"

namespace ferrolanth {

inline constexpr std::chrono::milliseconds kUsbWatchPeriod{1500};

// The stack of a watcher thread: 2 MiB, ample for a lock and its save, rather than the system's
// default, which follows the process's stack limit (often 8 MiB) and is reserved per watcher.
inline constexpr std::size_t kUsbWatcherStack = 2u * 1024 * 1024;

// Whether two folder texts name the same path component by component: repeated separators, a
// trailing separator and "." components after the first are not components, so "/k/usb/" and
// "/k//usb/." are the same folder as "/k/usb". Nothing is resolved on disk.
[[nodiscard]] bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Starts the watcher of `usb_dir` for the session numbered `session` (AppState's session) on a new
// detached thread (no name, a kUsbWatcherStack stack, never joined). The thread keeps `app` alive
// when a std::shared_ptr owns it; otherwise `app` must outlive it. A thread that cannot be started
// is fatal.
void start_usb_watcher(AppHandle& app, std::filesystem::path usb_dir, std::uint64_t session);

// The watcher's loop, on the calling thread. Each pass sleeps kUsbWatchPeriod, then ends when
// AppState's session is no longer `session`, or its usb_dir is empty or names another folder;
// otherwise, when the metadata of `key_path` cannot be read, runs lock_vault with "usb_removed"
// (its last save through `ops`), emits "vault-locked" and ends. The lock happens even when its
// audit row or save fails (the vault folder may be on the drive that was just pulled out); that
// failure has no one to be told to.
// AppState must be managed by `app` (fatal otherwise).
void watch_usb_key(AppHandle& app, const std::filesystem::path& usb_dir, const std::filesystem::path& key_path,
                   std::uint64_t session, FileOps& ops = system_file_ops());

}  // namespace ferrolanth
