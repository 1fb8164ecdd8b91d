// lib/app_state.hpp
// The managed state of the application: the one place where an unlocked vault lives, and the
// path of the ffmpeg program.
//
// AppState has five members, each behind a mutex of its own:
//   vault_dir     the folder of the unlocked vault
//   usb_dir       the key folder given to that unlock
//   db            the in-memory catalogue database
//   media_tokens  the media tokens (kept for the whole process; emptied only by a lock, a revoke
//                 and the purge of expired tokens)
//   master_key    the 32-byte master key
// Rules everywhere:
//   1. The vault is unlocked exactly when master_key is present; code that needs a member that is
//      absent answers "coffre verrouillé".
//   2. One AppState per process, created with every member empty and owned by the framework's
//      managed state.
//   3. Destroying an AppState wipes the master key (KeyBytes wipes itself) and closes the
//      database (Database closes itself).
//   4. A thread never takes a mutex it already holds (std::mutex is not recursive).
//   5. A holder that meets a fatal error ends the process (fatal(): one line on standard error,
//      exit code 101), so no thread can ever meet a mutex left by a failed holder: the poisoned
//      state of other runtimes needs no code here.
//   6. Hold at most one of the five at a time, with one exception: lock_vault holds master_key
//      and then db together. Code that needs two takes master_key before db.
//   7. Copy the master key or a folder out under its mutex and work on the copy; only lock_vault
//      uses the stored key in place. Every snapshot save runs with db held, except the unlock's
//      save on its new database before that database enters AppState.
//   8. vault_unlock fills master_key, vault_dir, usb_dir, db in this order, one at a time;
//      lock_vault empties them one at a time. Other threads may see a partly filled state.
//   9. Beside the five, `session` numbers the unlocked sessions: a lock makes it a new number
//      as it wipes the key, an unlock once it has published. It only grows, and only with the
//      vault transition held (lib/lock.hpp); anyone may read it at any time. An unlock publishes
//      only if the number is still the one it started from, so a lock that ran since always wins;
//      a watcher and a stream belong to the number they started with and end once it changes.
//      Read it before copying the master key: a key copied after the read belongs to that
//      session or a later one, never to an earlier one.
// Threads that reach it: the back-end thread (every command but vault_lock, one at a time: the
// only one that unlocks, so a member that a command finds present stays that vault's until it is
// gone); the lock lane (vault_lock) and the USB watchers, whose lock_vault may fall between any
// two steps of a command; and the media listener (tokens, key, folder and database lookups). Each
// step of a command therefore re-checks what it needs under its mutex and answers "coffre
// verrouillé" when it is gone. No mutex is held across long work on files (hashing, encryption,
// thumbnails, backup copies run on copies of the key and folder), so a lock waits at most for the
// database work of the command in flight (its statements or its save), never for its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/posix_file.hpp"
#include "crypto/key_bytes.hpp"
#include "db/database.hpp"
#include "lib/media_tokens.hpp"

namespace ferrolanth {

// A value that is only reached through its mutex:
//   auto db = state.db.lock();   // holds the mutex until `db` goes
//   if (!*db) return std::unexpected(kVaultLocked);
//   (*db)->execute(...);
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    T& operator*() const { return value_; }
    T* operator->() const { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

struct AppState {
  AppState() = default;
  // Every file the commands write goes through `ops`, which must outlive the state: tests give
  // their own, to record or fail the writes. Never changes, so it needs no mutex.
  explicit AppState(FileOps& ops) : file_ops(ops) {}

  FileOps& file_ops = system_file_ops();
  Guarded<std::optional<std::filesystem::path>> vault_dir;
  Guarded<std::optional<std::filesystem::path>> usb_dir;
  Guarded<std::optional<Database>> db;
  Guarded<MediaTokenMap> media_tokens;
  Guarded<std::optional<KeyBytes>> master_key;
  std::atomic<std::uint64_t> session{0};
};

// The ffmpeg program: the full path of "binaries/ffmpeg" in the resource directory, or the bare
// name "ffmpeg" looked up on the search path. Decided once by the setup hook; never changes.
struct FfmpegPath {
  std::filesystem::path path;
};

}  // namespace ferrolanth
