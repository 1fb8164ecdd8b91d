// A snapshot save with each of its calls failed in turn, as a full disk, a failing drive, a process
// out of descriptors or a signal fails it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "db/snapshot.hpp"
#include "support/recording_file_ops.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::Injected;
using test::Injection;
using test::OpKind;
using test::RecordingOps;

KeyBytes random_key() {
  const std::string bytes = random_bytes(kKeySize);
  return KeyBytes(KeyView(reinterpret_cast<const std::uint8_t*>(bytes.data()), kKeySize));
}

Database with_audit_rows(int rows) {
  auto db = open_catalogue_db();
  EXPECT_TRUE(db) << db.error();
  for (int i = 0; i < rows; ++i) EXPECT_TRUE(append_audit(*db, i, "lock", std::nullopt));
  return std::move(*db);
}

// How many audit rows the snapshot of `dir` holds.
std::size_t saved_rows(const fs::path& dir, const KeyBytes& key) {
  auto db = open_catalogue_db();
  EXPECT_TRUE(db);
  if (auto loaded = load_snapshot(*db, dir, key); !loaded) {
    ADD_FAILURE() << loaded.error();
    return 0;
  }
  return read_snapshot(*db)->audit_log.size();
}

// A signal during the open, the writes, the flushes or the close is retried, a short write is
// written on; any other failure answers the system's message, and the snapshot that was there
// stays whole: the old one, or the new one when only the folder's flush after the rename failed
// (a folder that cannot even be opened for that flush fails the save too).
TEST(SnapshotSaveFailures, EveryCallRetriedOrFailedLeavesAWholeSnapshot) {
  test::TempDir counting_dir;
  const KeyBytes key = random_key();
  Database old_rows = with_audit_rows(1);
  Database new_rows = with_audit_rows(2);
  RecordingOps counting;
  ASSERT_TRUE(save_snapshot(new_rows, counting_dir.path(), key, counting));
  const struct {
    const char* name;
    Injected how;
    int error;
  } failures[] = {{"ENOSPC", Injected::Error, ENOSPC}, {"EIO", Injected::Error, EIO},
                  {"EMFILE", Injected::Error, EMFILE}, {"EINTR", Injected::Interrupt, 0},
                  {"short", Injected::Short, 0}};
  for (const OpKind kind : {OpKind::Open, OpKind::Write, OpKind::Flush, OpKind::Close}) {
    for (int nth = 1; nth <= counting.count(kind); ++nth) {
      for (const auto& failure : failures) {
        if (failure.how == Injected::Short && kind != OpKind::Write) continue;
        if (failure.error == EMFILE && kind != OpKind::Open) continue;
        SCOPED_TRACE(std::string(test::op_name(kind)) + " #" + std::to_string(nth) + " " + failure.name);
        test::TempDir dir;
        ASSERT_TRUE(save_snapshot(old_rows, dir.path(), key));
        RecordingOps ops(Injection{kind, nth, failure.how, failure.error});
        const auto saved = save_snapshot(new_rows, dir.path(), key, ops);
        ASSERT_TRUE(ops.injected());
        EXPECT_FALSE(fs::exists(dir.path() / kSnapshotTempFileName));
        const std::size_t rows = saved_rows(dir.path(), key);
        if (failure.how != Injected::Error) {
          EXPECT_TRUE(saved.has_value()) << saved.error();
          EXPECT_EQ(rows, 2u);
          continue;
        }
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), std::string(std::strerror(failure.error)));
        EXPECT_TRUE(rows == 1u || rows == 2u) << rows;
      }
    }
  }
}

}  // namespace
}  // namespace ferrolanth
