// A vault's files under failing writes: every call of a creation and of a lockout write failed in
// turn, the way a full disk, a failing drive, a signal or a short write fails it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/recording_file_ops.hpp"
#include "support/temp_dir.hpp"
#include "vault/lockout.hpp"
#include "vault/vault.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::Injected;
using test::Injection;
using test::OpKind;
using test::RecordingOps;
using test::TempDir;

constexpr Argon2Costs kCheap{64, 1, 1};
constexpr const char* kPassword = "mot de passe";

struct Failure {
  const char* name;
  Injected how;
  int error;
};

constexpr Failure kFailures[] = {
    {"ENOSPC", Injected::Error, ENOSPC},
    {"EIO", Injected::Error, EIO},
    {"EINTR", Injected::Interrupt, 0},
    {"short write", Injected::Short, 0},
};

// Whether `kind` can meet `how`: a short count only for writes; renames and folder creations are
// not interrupted by signals on a local disk.
bool applies(OpKind kind, Injected how) {
  if (how == Injected::Short) return kind == OpKind::Write;
  if (how == Injected::Interrupt) return kind != OpKind::Rename && kind != OpKind::Mkdir;
  return true;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Each call of a creation (each folder made and flushed, the key file's and the header's opens,
// writes, flushes, closes and renames) fails in turn. A creation that fails answers Io and leaves
// no key file, no header and no temporary; one made again with the same folders then succeeds and
// opens. Signals and short writes are retried, so the creation succeeds through them.
TEST(CreateVaultFailures, EveryFailedWriteCanBeTriedAgainWithTheSameFolders) {
  RecordingOps counting;
  {
    TempDir dir;
    ASSERT_TRUE(create_vault_with_costs(dir / "v" / "vault", dir / "u" / "usb", kPassword, kCheap, counting));
  }
  int cases = 0;
  for (const OpKind kind : {OpKind::Mkdir, OpKind::Open, OpKind::Write, OpKind::Flush, OpKind::Close, OpKind::Rename}) {
    ASSERT_GT(counting.count(kind), 0) << test::op_name(kind);
    for (int nth = 1; nth <= counting.count(kind); ++nth) {
      for (const Failure& failure : kFailures) {
        if (!applies(kind, failure.how)) continue;
        SCOPED_TRACE(std::string(test::op_name(kind)) + " #" + std::to_string(nth) + " " + failure.name);
        ++cases;
        TempDir dir;
        const fs::path vault = dir / "v" / "vault";
        const fs::path usb = dir / "u" / "usb";
        RecordingOps ops(Injection{kind, nth, failure.how, failure.error});
        const auto created = create_vault_with_costs(vault, usb, kPassword, kCheap, ops);
        ASSERT_TRUE(ops.injected());
        EXPECT_FALSE(present(vault / "vault.header.tmp"));
        EXPECT_FALSE(present(usb / "ferrolanth.key.tmp"));
        if (failure.how != Injected::Error) {
          ASSERT_TRUE(created.has_value());
          EXPECT_TRUE(open_vault(vault, usb, kPassword).has_value());
          continue;
        }
        ASSERT_EQ(created, std::unexpected(VaultError::Io));
        EXPECT_FALSE(present(vault / "vault.header"));
        EXPECT_FALSE(present(usb / "ferrolanth.key"));
        ASSERT_TRUE(create_vault_with_costs(vault, usb, kPassword, kCheap).has_value());
        EXPECT_TRUE(open_vault(vault, usb, kPassword).has_value());
      }
    }
  }
  EXPECT_GT(cases, 60);
}

// The state is never truncated in place: whichever call of its write fails, the file still holds
// a valid count, the previous one or the next, never fewer attempts.
TEST(RecordFailedAttemptFailures, AFailedWriteNeverLowersTheCount) {
  RecordingOps counting;
  {
    TempDir dir;
    record_failed_attempt(dir.path(), counting);
  }
  for (const OpKind kind : {OpKind::Open, OpKind::Write, OpKind::Flush, OpKind::Close, OpKind::Rename}) {
    for (int nth = 1; nth <= counting.count(kind); ++nth) {
      for (const Failure& failure : kFailures) {
        if (!applies(kind, failure.how)) continue;
        SCOPED_TRACE(std::string(test::op_name(kind)) + " #" + std::to_string(nth) + " " + failure.name);
        TempDir dir;
        test::write_bytes(dir / "lockout.state", R"({"failed_count":7,"locked_until_unix":5})");
        RecordingOps ops(Injection{kind, nth, failure.how, failure.error});
        record_failed_attempt(dir.path(), ops);
        ASSERT_TRUE(ops.injected());
        const auto state = parse_lockout_state(test::read_bytes(dir / "lockout.state"));
        ASSERT_TRUE(state.has_value()) << test::read_bytes(dir / "lockout.state");
        if (failure.how == Injected::Error) {
          EXPECT_GE(state->failed_count, 7u);
        } else {
          EXPECT_EQ(state->failed_count, 8u);
        }
        EXPECT_FALSE(present(dir / "lockout.state.tmp"));
      }
    }
  }
}

}  // namespace
}  // namespace ferrolanth
