// The vault access commands through the dispatcher: status, creation, unlock with the lockout.
#include "lib/vault_access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/clock.hpp"
#include "support/test_app.hpp"
#include "vault/lockout.hpp"
#include "vault/vault_header.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using namespace ferrolanth::test;

// The prefix every lockout refusal starts with; refused_seconds relies on it to tell a refusal
// from any other error text.
constexpr const char* kRefusalStart = "trop de tentatives, réessayez dans ";

// Writes the lockout file through lockout_state_json, so a test can start from any failure count
// and end time; for example, write_lockout(dir, 9, 0) means nine failures whose wait has already
// run out.
void write_lockout(const fs::path& vault_dir, std::uint32_t count, std::uint64_t until) {
  test::write_bytes(vault_dir / "lockout.state", lockout_state_json({count, until}));
}

// The seconds of a refusal text, or -1 when the text is no refusal.
long long refused_seconds(const std::string& text) {
  const std::string end = " secondes";
  // Checking both the prefix and the suffix keeps every other error at -1; the later checks then
  // compare the result against a bound such as > 0.
  if (!text.starts_with(kRefusalStart) || !text.ends_with(end)) return -1;
  // The number is the text between prefix and suffix: for "trop de tentatives, réessayez dans 1
  // secondes" the middle is "1" and the result is 1. std::stoll throws if that middle is not
  // numeric.
  return std::stoll(text.substr(std::string(kRefusalStart).size(),
                                text.size() - std::string(kRefusalStart).size() - end.size()));
}

TEST(VaultIsInitialized, TellsWhetherTheFolderHoldsAHeader) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  EXPECT_EQ(invoke(*app, "vault_is_initialized", args({{"vaultDir", vault.vault_dir.string()}})).value(), "true");
  // Only the vault's own folder counts as initialized: both a missing path and the key folder
  // answer "false".
  EXPECT_EQ(invoke(*app, "vault_is_initialized", args({{"vaultDir", (tmp / "nothing").string()}})).value(), "false");
  EXPECT_EQ(invoke(*app, "vault_is_initialized", args({{"vaultDir", vault.usb_dir.string()}})).value(), "false");
}

TEST(VaultInit, RefusesAFolderThatHoldsAVault) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  auto result = invoke(*app, "vault_init",
                       args({{"vaultDir", vault.vault_dir.string()}, {"usbDir", (tmp / "other").string()},
                             {"password", "p"}}));
  EXPECT_EQ(result.error(), "le coffre existe déjà à cet emplacement");
  // The refusal comes before anything is made, so the key folder named in the call is never
  // created.
  EXPECT_FALSE(fs::exists(tmp / "other"));
}

// Runs Argon2id at the costs of a real vault: the one dispatch test of a full-cost creation.
TEST(VaultInit, CreatesAVaultThatUnlocksWithItsPasswordAndKeyFolder) {
  TempDir tmp;
  auto app = make_app();
  // Neither "new" nor "vault" exists yet, so creation must also make the missing parent folders.
  const std::string vault_dir = (tmp / "new" / "vault").string();
  const std::string usb_dir = (tmp / "usb").string();
  auto created =
      invoke(*app, "vault_init", args({{"vaultDir", vault_dir}, {"usbDir", usb_dir}, {"password", "pw"}}));
  // The error text is streamed so that a failed creation shows its reason instead of only the
  // mismatch.
  ASSERT_EQ(created.value(), "null") << created.error();
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");  // creation does not unlock
  auto unlocked =
      invoke(*app, "vault_unlock", args({{"vaultDir", vault_dir}, {"usbDir", usb_dir}, {"password", "pw"}}));
  EXPECT_EQ(unlocked.value(), "null") << unlocked.error();
  EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(VaultUnlock, FirstUnlockWritesASnapshotHoldingOneAuditRow) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  // Before the first unlock there is no snapshot; the unlock writes it, so the catalogue read
  // below is what the unlock saved.
  ASSERT_FALSE(fs::exists(vault.vault_dir / "vault.db.enc"));
  auto result = invoke(*app, "vault_unlock", vault.unlock_args());
  ASSERT_EQ(result.value(), "null") << result.error();
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");

  // After one unlock the saved catalogue holds exactly the unlock_success row, with id 1 and no
  // detail, and no categories, media or tags.
  const VaultSnapshot rows = vault.snapshot();
  ASSERT_EQ(rows.audit_log.size(), 1u);
  EXPECT_EQ(rows.audit_log[0].id, 1);
  EXPECT_EQ(rows.audit_log[0].event, "unlock_success");
  EXPECT_EQ(rows.audit_log[0].detail, std::nullopt);
  EXPECT_TRUE(rows.categories.empty() && rows.media.empty() && rows.tags.empty());

  // Besides answering, the unlock stores both folders and an open database in the shared state;
  // the final lock releases them.
  AppState& state = test::state_of(*app);
  EXPECT_EQ(*state.vault_dir.lock(), vault.vault_dir);
  EXPECT_EQ(*state.usb_dir.lock(), vault.usb_dir);
  EXPECT_TRUE(state.db.lock()->has_value());
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(VaultUnlock, CountsOnlyWrongCredentials) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  const fs::path lockout = vault.vault_dir / "lockout.state";
  // Each case fails before any credential is checked, so none of them may create lockout.state.
  const struct {
    const char* what;
    std::string payload;
    const char* error;
  } uncounted[] = {
      {"no vault", args({{"vaultDir", (tmp / "none").string()}, {"usbDir", vault.usb_dir.string()}, {"password", "x"}}),
       "aucun coffre trouvé à cet emplacement"},
      {"no key file", args({{"vaultDir", vault.vault_dir.string()}, {"usbDir", (tmp / "none").string()}, {"password", "x"}}),
       "clé USB introuvable ou invalide"},
  };
  for (const auto& c : uncounted) {
    EXPECT_EQ(invoke(*app, "vault_unlock", c.payload).error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(lockout)) << c.what;
  }

  // Only a wrong password, given with a readable vault and key file, makes the first count.
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
  EXPECT_EQ(read_lockout_state(vault.vault_dir).failed_count, 1u);

  // A key file of the wrong size is not a credential check.
  test::write_bytes(vault.usb_dir / "ferrolanth.key", "ZRK1 short");
  // The password is right here, yet the key-file error is returned and the earlier count of 1 is
  // left as it was.
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "clé USB introuvable ou invalide");
  EXPECT_EQ(read_lockout_state(vault.vault_dir).failed_count, 1u);

  // A damaged header neither.
  test::write_bytes(vault.vault_dir / "vault.header", "{");
  // Malformed JSON answers a corruption error distinct from "no vault", and the count stays at 1.
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "en-tête de coffre corrompu");
  EXPECT_EQ(read_lockout_state(vault.vault_dir).failed_count, 1u);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
}

// A header that parses but holds values the key derivation refuses reads as wrong credentials,
// and is counted like them.
TEST(VaultUnlock, HeaderValuesTheDerivationRefusesAreCountedAsWrongCredentials) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  const fs::path header_path = vault.vault_dir / "vault.header";
  // The good header is parsed once and each case edits a fresh copy, so every attempt carries
  // exactly one bad value.
  const VaultHeader good = parse_vault_header(test::read_bytes(header_path)).value();
  const struct {
    const char* what;
    void (*edit)(VaultHeader&);
  } cases[] = {
      {"no lane", [](VaultHeader& h) { h.argon2_p_cost = 0; }},
      {"4-byte salt", [](VaultHeader& h) { h.argon2_salt.resize(4); }},
      {"23-byte nonce", [](VaultHeader& h) { h.mk_nonce.pop_back(); }},
  };
  // The count must grow by one per case: 1, 2 and 3 after the three edited headers.
  std::uint32_t expected_count = 0;
  for (const auto& c : cases) {
    VaultHeader edited = good;
    c.edit(edited);
    test::write_bytes(header_path, vault_header_json(edited));
    EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "mot de passe ou clé USB incorrect") << c.what;
    EXPECT_EQ(read_lockout_state(vault.vault_dir).failed_count, ++expected_count) << c.what;
  }
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
}

// The refusal holds only while the stored time is later than now: a time equal to now lets the
// attempt through, one second later is refused with exactly one second left.
TEST(VaultUnlock, TheRefusalBoundaryIsStrict) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);

  // With the end time equal to now the attempt is checked and succeeds, and the success deletes
  // the lockout file even at count 4.
  write_lockout(vault.vault_dir, 4, unix_now_u64());
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  EXPECT_FALSE(fs::exists(vault.vault_dir / "lockout.state"));
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");

  // Retried in the rare case that the clock's second turns during the call.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint64_t now = unix_now_u64();
    write_lockout(vault.vault_dir, 4, now + 1);
    auto refused = invoke(*app, "vault_unlock", vault.unlock_args());
    // If the second turned between writing the state and checking the clock, the call may have
    // seen no wait at all. That round is discarded, after locking the vault if the call unlocked
    // it.
    if (unix_now_u64() != now) {
      if (refused.ok()) {
        ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
      }
      continue;
    }
    EXPECT_EQ(refused.error(), "trop de tentatives, réessayez dans 1 secondes");
    // A refusal leaves the stored state exactly as written: count 4, end time now + 1.
    EXPECT_EQ(read_lockout_state(vault.vault_dir), (LockoutState{4, now + 1}));
    EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
    return;
  }
  FAIL() << "the clock kept turning its second during the call";
}

TEST(VaultUnlock, TheFourthWrongAttemptRefusesForOneSecond) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // The first three wrong attempts set no wait: the end time is the attempt's own time, bounded by
  // the clock read before and after it.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::uint64_t before = unix_now_u64();
    EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
    const LockoutState state = read_lockout_state(vault.vault_dir);
    EXPECT_EQ(state.failed_count, static_cast<std::uint32_t>(attempt));
    EXPECT_GE(state.locked_until_unix, before);  // no delay yet: "until" is the attempt's time
    EXPECT_LE(state.locked_until_unix, unix_now_u64());
  }
  // Reading the clock before and after the fourth attempt brackets it, so the end time must fall
  // between before + 1 and after + 1, which is a one-second wait.
  const std::uint64_t before = unix_now_u64();
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
  const std::uint64_t after = unix_now_u64();
  const LockoutState state = read_lockout_state(vault.vault_dir);
  EXPECT_EQ(state.failed_count, 4u);
  EXPECT_GE(state.locked_until_unix, before + 1);
  EXPECT_LE(state.locked_until_unix, after + 1);
}

TEST(VaultUnlock, TheTenthWrongAttemptRefusesFor900Seconds) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // An end time of 0 is in the past, so the attempt is checked; the tenth failure then sets the
  // end time to the attempt's time plus 900.
  write_lockout(vault.vault_dir, 9, 0);  // nine failures whose refusal has run out
  const std::uint64_t before = unix_now_u64();
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
  const LockoutState state = read_lockout_state(vault.vault_dir);
  EXPECT_EQ(state.failed_count, 10u);
  EXPECT_GE(state.locked_until_unix, before + 900);
  EXPECT_LE(state.locked_until_unix, unix_now_u64() + 900);

  // The refusal names the remaining seconds and checks nothing: the right password does not
  // unlock, and the state stays as it was.
  const std::string before_text = test::read_bytes(vault.vault_dir / "lockout.state");
  // now is read before the call and the clock again after it, so the reported seconds must lie
  // between the end time minus the later reading and the end time minus the earlier one.
  const std::uint64_t now = unix_now_u64();
  const auto seconds = refused_seconds(invoke(*app, "vault_unlock", vault.unlock_args()).error());
  EXPECT_GE(seconds, static_cast<long long>(state.locked_until_unix - unix_now_u64()));
  EXPECT_LE(seconds, static_cast<long long>(state.locked_until_unix - now));
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  EXPECT_EQ(test::read_bytes(vault.vault_dir / "lockout.state"), before_text);
  // A wrong password during the refusal is refused too and not counted: the file's bytes stay the
  // same.
  EXPECT_EQ(refused_seconds(invoke(*app, "vault_unlock", vault.unlock_args("wrong")).error()) > 0, true);
  EXPECT_EQ(test::read_bytes(vault.vault_dir / "lockout.state"), before_text);
}

TEST(VaultUnlock, RefusesWhileTheLockoutTimeIsLaterThanNow) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // A time far ahead: the text says how far, in seconds, with the plural.
  const std::uint64_t until = unix_now_u64() + 100000;
  write_lockout(vault.vault_dir, 3, until);
  const std::uint64_t now = unix_now_u64();
  const auto seconds = refused_seconds(invoke(*app, "vault_unlock", vault.unlock_args()).error());
  // The clock can turn once between reading now and the check, so the seconds are until - now or
  // one less; for example, 100000 or 99999.
  EXPECT_TRUE(seconds == static_cast<long long>(until - now) || seconds == static_cast<long long>(until - now - 1))
      << seconds;

  // A time already past is no refusal.
  write_lockout(vault.vault_dir, 3, 1);
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  EXPECT_FALSE(fs::exists(vault.vault_dir / "lockout.state"));
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(VaultUnlock, TheRightPasswordResetsTheLockoutEvenWhenTheReloadFails) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // The end time has passed, so credentials are checked; the snapshot is replaced by bytes that
  // cannot be decrypted.
  write_lockout(vault.vault_dir, 5, 1);
  test::write_bytes(vault.vault_dir / "vault.db.enc", "not a sealed snapshot");
  EXPECT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).error(), "impossible de déchiffrer la base de données");
  // The lockout file is gone although the unlock failed: the reset follows the proven credentials,
  // not the database load. The snapshot bytes are kept and the state is left cleared.
  EXPECT_FALSE(fs::exists(vault.vault_dir / "lockout.state"));
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "false");
  EXPECT_EQ(test::read_bytes(vault.vault_dir / "vault.db.enc"), "not a sealed snapshot");
  EXPECT_TRUE(test::is_cleared(test::state_of(*app)));
}

TEST(VaultUnlock, AFailedUnlockLeavesTheOpenVaultOpen) {
  OpenVault open;
  // OpenVault supplies a temp folder, an application and a first vault that is already unlocked.
  auto& [tmp, app, first] = open;
  TestVault second(tmp, "second");
  AppState& state = test::state_of(*app);
  // The first vault's master key is copied so it can be compared after the failed attempt on the
  // second vault.
  const KeyBytes first_key = **state.master_key.lock();

  EXPECT_EQ(invoke(*app, "vault_unlock", second.unlock_args("wrong")).error(), "mot de passe ou clé USB incorrect");
  // The wrong attempt is counted in the second vault's folder, the one it was aimed at.
  EXPECT_EQ(read_lockout_state(second.vault_dir).failed_count, 1u);
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_EQ(*state.vault_dir.lock(), first.vault_dir);
  EXPECT_EQ(*state.usb_dir.lock(), first.usb_dir);
  // The key held in the state is still the first vault's, byte for byte.
  EXPECT_TRUE(std::ranges::equal((**state.master_key.lock()).view(), first_key.view()));
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(VaultUnlock, ASecondVaultReplacesTheOpenOneAndKeepsTheTokens) {
  OpenVault open;
  auto& [tmp, app, first] = open;
  TestVault second(tmp, "second");
  AppState& state = test::state_of(*app);
  // add_token puts one media token into the state; switching vaults keeps it.
  test::add_token(state);

  ASSERT_EQ(invoke(*app, "vault_unlock", second.unlock_args()).value(), "null");
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_EQ(*state.vault_dir.lock(), second.vault_dir);
  EXPECT_EQ(*state.usb_dir.lock(), second.usb_dir);
  EXPECT_EQ(state.media_tokens.lock()->size(), 1u);
  // The first vault's catalogue was closed without another row; the second got its own.
  EXPECT_EQ(first.snapshot().audit_log.size(), 1u);
  EXPECT_EQ(second.snapshot().audit_log.size(), 1u);
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  // Locking writes a "lock" row only to the vault that is open now; the first vault stays at one
  // row.
  EXPECT_EQ(second.last_audit_event(), "lock");
  EXPECT_EQ(first.snapshot().audit_log.size(), 1u);
}

TEST(VaultUnlock, EveryUnlockAddsOneRowAndAuditIdsContinue) {
  TempDir tmp;
  auto app = make_app();
  TestVault vault(tmp);
  // Three rounds of unlock and lock give six rows alternating unlock_success and lock. Ids 1 to 6
  // continue across each reopen rather than restarting.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
    ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
  }
  const auto rows = vault.snapshot().audit_log;
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].event, i % 2 == 0 ? "unlock_success" : "lock");
  }
}

}  // namespace
}  // namespace ferrolanth
