/*
 * Computes, stores and loads the unlock throttle. next_lockout_state derives the new count and
 * deadline, lockout_state_json and kLockoutRecord give its JSON form, and record_failed_attempt
 * chains the three steps: read the file, advance the state at the current time, rewrite it whole.
 */
#include "vault/lockout.hpp"

#include "common/clock.hpp"
#include "common/durable_file.hpp"
#include "common/posix_file.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// A valid state is a few dozen bytes; anything far larger is not read.
constexpr std::size_t kMaxLockoutFileSize = 64 * 1024;

inline constexpr auto kLockoutRecord =
    json::record<LockoutState>("LockoutState", json::u32<&LockoutState::failed_count>("failed_count"),
                               json::u64<&LockoutState::locked_until_unix>("locked_until_unix"));

}  // namespace

std::uint64_t lockout_delay_seconds(std::uint32_t failed_count) noexcept {
  if (failed_count < 4) return 0;
  // From 4 to 9 the delay doubles with each failure: 4 gives 1 s, 7 gives 8 s and 9 gives 32 s.
  if (failed_count <= 9) return std::uint64_t{1} << (failed_count - 4);
  return 900;
}

LockoutState next_lockout_state(LockoutState current, std::uint64_t now) noexcept {
  const std::uint32_t n = current.failed_count + 1;  // wraps to 0 after 4294967295
  const std::uint64_t delay = lockout_delay_seconds(n);
  // Saturates instead of wrapping. With now near UINT64_MAX the deadline stays at UINT64_MAX, so a
  // huge clock value cannot turn into a deadline in the past.
  const std::uint64_t until = now > UINT64_MAX - delay ? UINT64_MAX : now + delay;
  return {n, until};
}

std::string lockout_state_json(const LockoutState& state) {
  std::string out;
  json::ObjectWriter w(out);
  w.u64("failed_count", state.failed_count).u64("locked_until_unix", state.locked_until_unix);
  w.close();
  return out;
}

std::optional<LockoutState> parse_lockout_state(std::string_view text) {
  auto state = json::read(text, kLockoutRecord);
  if (!state) return std::nullopt;
  return *state;
}

LockoutState read_lockout_state(const std::filesystem::path& vault_dir) {
  // One byte past the limit is asked for, so an oversized file shows up as a longer read and is
  // treated as no state.
  auto text = read_file_prefix(vault_dir / kLockoutFileName, kMaxLockoutFileSize + 1);
  if (!text || text->size() > kMaxLockoutFileSize) return {};
  return parse_lockout_state(*text).value_or(LockoutState{});
}

void record_failed_attempt(const std::filesystem::path& vault_dir, FileOps& ops) noexcept {
  // Nothing here may reach the caller, an allocation failure included.
  try {
    const LockoutState next = next_lockout_state(read_lockout_state(vault_dir), unix_now_u64());
    (void)write_whole_file(ops, vault_dir / kLockoutFileName, vault_dir / kLockoutTempName, lockout_state_json(next),
                           Existing::Replace);
  } catch (...) {
  }
}

}  // namespace ferrolanth
