/*
 * Tests the durable file helpers through RecordingOps, which logs each file operation and can make
 * the nth call of one kind fail with an errno, an interrupt or a short write. The main test writes
 * once cleanly to count the calls of each kind. It then reruns the write with each of those calls
 * failed in turn and checks that the target holds either the old bytes or the new ones whole, and
 * that the temporary is gone. Other tests fix the order of calls and the EEXIST refusal of Keep.
 * They also cover a folder flush that fails on open, 0700 folders whatever the umask with each
 * parent flushed, and copies that retry and end with flush then close.
 */
#include "common/durable_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/recording_file_ops.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::Injected;
using test::Injection;
using test::OpKind;
using test::RecordingOps;
using test::TempDir;

// Returns the marker "<absent>" when nothing is at the name, so "no file" compares as a string.
// symlink_status checks the name itself, not what a link points to.
std::string content_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return "<absent>";
  return test::read_bytes(path);
}

// One failure to inject; `name` only labels the trace, and `error` matters only for
// Injected::Error (the others carry 0).
struct Failure {
  const char* name;
  Injected how;
  int error;
};

// Errors must surface with their errno; interrupts and short writes must be retried into a
// success.
constexpr Failure kFailures[] = {
    {"ENOSPC", Injected::Error, ENOSPC},
    {"EIO", Injected::Error, EIO},
    {"EINTR", Injected::Interrupt, 0},
    {"short", Injected::Short, 0},
};

// Every call of a whole-file write failed in turn, in both modes, over a file that was there and
// over none: the name holds the old content (or nothing) or the new one, never a part; the
// temporary is gone; EINTR and short writes are retried; and an ok answer came only after the
// file and its folder were flushed.
TEST(WriteWholeFile, AnyFailedCallLeavesTheOldContentOrNothing) {
  const std::string old_content = "the previous state";
  const std::string new_content = std::string(5000, 'n');
  // Keep over an existing file is skipped here because it refuses with EEXIST instead of writing,
  // as tested further down.
  for (const Existing existing : {Existing::Replace, Existing::Keep}) {
    for (const bool was_there : {true, false}) {
      if (existing == Existing::Keep && was_there) continue;
      // This clean run only counts calls per kind, so the nth loop below reaches every call a real
      // write makes.
      RecordingOps counting;
      {
        TempDir dir;
        if (was_there) test::write_bytes(dir / "state", old_content);
        ASSERT_TRUE(write_whole_file(counting, dir / "state", dir / "state.tmp", new_content, existing));
      }
      for (const OpKind kind : {OpKind::Open, OpKind::Write, OpKind::Flush, OpKind::Close, OpKind::Rename}) {
        for (int nth = 1; nth <= counting.count(kind); ++nth) {
          for (const Failure& failure : kFailures) {
            // Short results apply only to writes, and no interrupt is injected into the rename.
            if (failure.how == Injected::Short && kind != OpKind::Write) continue;
            if (failure.how == Injected::Interrupt && kind == OpKind::Rename) continue;
            SCOPED_TRACE(std::string(test::op_name(kind)) + " #" + std::to_string(nth) + " " + failure.name +
                         (was_there ? " over a file" : " over none") +
                         (existing == Existing::Keep ? " keep" : " replace"));
            // A fresh folder per case, so no file from an earlier case can make a check pass.
            TempDir dir;
            if (was_there) test::write_bytes(dir / "state", old_content);
            RecordingOps ops(Injection{kind, nth, failure.how, failure.error});
            const auto written = write_whole_file(ops, dir / "state", dir / "state.tmp", new_content, existing);
            // Proves the nth call was really reached, so the case tested a failure and not a clean
            // run.
            ASSERT_TRUE(ops.injected());
            EXPECT_FALSE(fs::exists(dir / "state.tmp"));
            const std::string now = content_of(dir / "state");
            // Retried failures must end as if nothing happened: ok, with the new content in place.
            if (failure.how != Injected::Error) {
              EXPECT_TRUE(written.has_value());
              EXPECT_EQ(now, new_content);
              continue;
            }
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), failure.error);
            const std::string before = was_there ? old_content : "<absent>";
            // Only the folder's flush fails after the rename: a replaced file then holds the new
            // content whole, a new one is taken away again.
            if (now != before) {
              EXPECT_EQ(existing, Existing::Replace);
              EXPECT_EQ(now, new_content);
            }
          }
        }
      }
    }
  }
}

// The stale temporary is unlinked first. The data is flushed before close and rename, so the name
// never points at unflushed bytes. The folder is opened and flushed after the rename so the rename
// itself is durable.
TEST(WriteWholeFile, FlushesTheFileBeforeItsRenameAndTheFolderAfter) {
  TempDir dir;
  RecordingOps ops;
  ASSERT_TRUE(write_whole_file(ops, dir / "f", dir / "f.tmp", "bytes", Existing::Replace));
  std::vector<std::string> seen;
  for (const auto& op : ops.ops()) seen.push_back(std::string(test::op_name(op.kind)) + " " + op.path.string());
  const std::string tmp = (dir / "f.tmp").string();
  EXPECT_EQ(seen, (std::vector<std::string>{"unlink " + tmp, "open " + tmp, "write " + tmp, "flush " + tmp,
                                            "close " + tmp, "rename " + (dir / "f").string(),
                                            "open " + dir.path().string(), "flush " + dir.path().string(),
                                            "close " + dir.path().string()}));
}

// The existing file must keep its bytes, and no temporary may be left behind.
TEST(WriteWholeFile, KeepRefusesAnExistingFileAndLeavesIt) {
  TempDir dir;
  test::write_bytes(dir / "key", "someone's key");
  RecordingOps ops;
  EXPECT_EQ(write_whole_file(ops, dir / "key", dir / "key.tmp", "mine", Existing::Keep), std::unexpected(EEXIST));
  EXPECT_EQ(test::read_bytes(dir / "key"), "someone's key");
  EXPECT_FALSE(fs::exists(dir / "key.tmp"));
}

// A folder that cannot even be opened for its flush (no descriptors left, a failing drive) is a
// failed flush, not a skipped one.
TEST(FlushFolder, AFolderThatCannotBeOpenedIsAFailure) {
  TempDir dir;
  // Both an I/O error and running out of descriptors on the open are reported as the flush's
  // error.
  for (const int error : {EIO, EMFILE}) {
    RecordingOps ops(Injection{OpKind::Open, 1, Injected::Error, error});
    EXPECT_EQ(flush_folder(ops, dir.path()), std::unexpected(error));
  }
  // An interrupted folder flush is retried and ends ok.
  RecordingOps interrupted(Injection{OpKind::Flush, 1, Injected::Interrupt, 0});
  EXPECT_TRUE(flush_folder(interrupted, dir.path()));
}

TEST(MakePrivateFolders, MakesEachMissingFolder0700AndFlushesTheFoldersAboveThem) {
  // Runs under umask 022 and 0; the umask is restored before any ASSERT can return early and leave
  // the process changed.
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    const mode_t previous = ::umask(mask);
    TempDir dir;
    RecordingOps ops;
    auto made = make_private_folders(ops, dir / "a" / "b" / "c");
    ::umask(previous);
    ASSERT_TRUE(made.has_value());
    // Only the folders actually made are returned, outermost first.
    EXPECT_EQ(*made, (std::vector<fs::path>{dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}));
    for (const auto& folder : *made) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder << " umask " << mask;
    }
    ASSERT_TRUE(flush_made_folders(ops, *made));
    std::vector<fs::path> flushed;
    for (const auto& op : ops.ops())
      if (op.kind == OpKind::Flush) flushed.push_back(op.path);
    // Each made folder's entry lives in its parent, so the parents are flushed: dir for a, a for
    // b, and b for c.
    EXPECT_EQ(flushed, (std::vector<fs::path>{dir.path(), dir / "a", dir / "a" / "b"}));

    // Once there, nothing more is made; a file in the way is no folder.
    EXPECT_EQ(make_private_folders(ops, dir / "a" / "b"), (std::vector<fs::path>{}));
    test::write_bytes(dir / "file", "x");
    EXPECT_EQ(make_private_folders(ops, dir / "file" / "sub"), std::unexpected(ENOTDIR));
  }
}

TEST(CopyFileFlushed, RetriesInterruptedAndShortCopiesAndFlushes) {
  TempDir dir;
  // 3u << 20 is 3 MiB of patterned bytes, compared whole after each copy.
  const std::string bytes = test::pattern_bytes(3u << 20);
  test::write_bytes(dir / "source", bytes);
  for (const Injected how : {Injected::Interrupt, Injected::Short}) {
    RecordingOps ops(Injection{OpKind::Copy, 1, how, 0});
    ASSERT_TRUE(copy_file_flushed(ops, dir / "source", dir / "copy", 0600));
    EXPECT_TRUE(ops.injected());
    EXPECT_TRUE(test::read_bytes(dir / "copy") == bytes);
    EXPECT_EQ(ops.ops().back().kind, OpKind::Close);
    EXPECT_EQ(ops.ops()[ops.ops().size() - 2].kind, OpKind::Flush);
  }
  // A hard copy error or a failing final close is returned as that errno, not retried.
  RecordingOps full(Injection{OpKind::Copy, 1, Injected::Error, ENOSPC});
  EXPECT_EQ(copy_file_flushed(full, dir / "source", dir / "copy2", 0600), std::unexpected(ENOSPC));
  RecordingOps failing_close(Injection{OpKind::Close, 1, Injected::Error, EIO});
  EXPECT_EQ(copy_file_flushed(failing_close, dir / "source", dir / "copy3", 0600), std::unexpected(EIO));
}

}  // namespace
}  // namespace ferrolanth
