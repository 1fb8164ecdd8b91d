// vault/lockout.hpp
// The throttle of unlock attempts: "lockout.state" in the vault folder counts wrong-credential
// attempts since the last successful unlock and says until when further attempts are refused.
// The file holds no secret. No lock is taken: only the unlock command uses it, on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/posix_file.hpp"

namespace ferrolanth {

inline constexpr std::string_view kLockoutFileName = "lockout.state";
// Where the state is written before it replaces the file.
inline constexpr std::string_view kLockoutTempName = "lockout.state.tmp";

struct LockoutState {
  std::uint32_t failed_count = 0;       // wrong-credential attempts since the last successful unlock
  std::uint64_t locked_until_unix = 0;  // attempts are refused while this is later than now

  friend bool operator==(const LockoutState&, const LockoutState&) = default;
};

// The refusal that follows the n-th failed attempt in a row: 0 s below 4, 2^(n-4) s from 4 to 9
// (1, 2, 4, ..., 32), 900 s from 10 on.
[[nodiscard]] std::uint64_t lockout_delay_seconds(std::uint32_t failed_count) noexcept;

// The state after one more failed attempt at time `now`: the count one higher in 32 bits (so a
// stored 4294967295 gives 0) and a refusal counted from `now`.
[[nodiscard]] LockoutState next_lockout_state(LockoutState current, std::uint64_t now) noexcept;

// The state in "lockout.state" of `vault_dir`; zeros when the file is missing, unreadable, larger
// than 64 KiB or not a valid state. Never fails.
[[nodiscard]] LockoutState read_lockout_state(const std::filesystem::path& vault_dir);

// Counts one failed attempt: reads the state, computes the next one at the current time and
// writes it whole through `ops` (a temporary beside it, flushed, renamed over it, the folder
// flushed), so that a failed write leaves the previous count. Any failure is dropped without a
// trace; never fails.
void record_failed_attempt(const std::filesystem::path& vault_dir, FileOps& ops = system_file_ops()) noexcept;

// {"failed_count":N,"locked_until_unix":T}: compact, no final line break.
[[nodiscard]] std::string lockout_state_json(const LockoutState& state);

// The state in `text`: an object with both keys exactly once (others ignored) or the array
// [failed_count, locked_until_unix], integers within their types, JSON white space around at
// most. Nothing for anything else.
[[nodiscard]] std::optional<LockoutState> parse_lockout_state(std::string_view text);

}  // namespace ferrolanth
