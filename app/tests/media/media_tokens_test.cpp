/*
 * Tests the media token map and request_media_token. Tokens are 64 lowercase hex characters, each
 * stored with its media id and an expiry that is still valid on its own second. Purging and
 * revoking are the only ways entries leave the map. Against an unlocked vault, the lifetime
 * follows the category's confidentiality level, and the lock state is checked both before the
 * lookup and when the token is stored.
 */
#include "lib/media_tokens.hpp"

#include <gtest/gtest.h>

#include "lib/app_state.hpp"
#include "lib/lock.hpp"
#include "lib/media_token_commands.hpp"
#include "catcmds/unlocked_vault.hpp"

namespace ferrolanth {
namespace {

TEST(MediaTokens, ResolveUntilTheSecondOfExpiry) {
  MediaTokenMap tokens;
  // Issued at 1000 with lifetime 300, the entry holds expiry 1300. Resolving at 1300 still
  // succeeds and 1301 fails, so the expiry second is included.
  const std::string token = issue_media_token(tokens, "m1", 1000, 300);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(tokens.at(token), (MediaTokenEntry{"m1", 1300}));
  EXPECT_EQ(resolve_media_token(tokens, token, 1000), "m1");
  EXPECT_EQ(resolve_media_token(tokens, token, 1300), "m1");
  EXPECT_EQ(resolve_media_token(tokens, token, 1301), std::nullopt);
  // The failed resolve at 1301 leaves the expired entry in place; only purge_expired_tokens
  // removes it.
  EXPECT_EQ(tokens.size(), 1u) << "resolving never removes";
  EXPECT_EQ(resolve_media_token(tokens, "unknown", 1000), std::nullopt);
  // A 63-character prefix of a real token fails, so lookup needs the exact token.
  EXPECT_EQ(resolve_media_token(tokens, token.substr(0, 63), 1000), std::nullopt);
}

TEST(MediaTokens, PurgeRemovesOnlyWhatExpiredBeforeNow) {
  MediaTokenMap tokens;
  const std::string short_lived = issue_media_token(tokens, "m1", 0, 300);
  const std::string long_lived = issue_media_token(tokens, "m1", 0, 1800);
  // At now 300 the 300-second token, whose expiry is 300, stays. Only expiries strictly before now
  // are removed, as the call at 301 shows.
  purge_expired_tokens(tokens, 300);
  EXPECT_EQ(tokens.size(), 2u);
  purge_expired_tokens(tokens, 301);
  EXPECT_FALSE(tokens.contains(short_lived));
  EXPECT_TRUE(tokens.contains(long_lived));
}

TEST(MediaTokens, RevokeRemovesEveryTokenOfTheMediaOnly) {
  MediaTokenMap tokens;
  (void)issue_media_token(tokens, "m1", 0, 300);
  (void)issue_media_token(tokens, "m1", 0, 300);
  // "m10" starts with "m1" yet survives the revoke of "m1", so the whole media id is compared.
  const std::string other = issue_media_token(tokens, "m10", 0, 300);
  revoke_media_tokens(tokens, "m1");
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(tokens.contains(other));
  // Revoking an id that has no tokens leaves the map as it was.
  revoke_media_tokens(tokens, "nothing");
  EXPECT_EQ(tokens.size(), 1u);
}

TEST(MediaTokens, ExpirySaturatesAtTheLargestTime) {
  MediaTokenMap tokens;
  // max − 10 plus 1800 would overflow int64, so the expiry is clamped to the largest value
  // instead.
  const auto token = issue_media_token(tokens, "m", std::numeric_limits<std::int64_t>::max() - 10, 1800);
  EXPECT_EQ(tokens.at(token).expires_at, std::numeric_limits<std::int64_t>::max());
}

class RequestMediaToken : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.add_category("ultra", 0, std::nullopt, "u", "ULTRA_PRIVATE");
    vault.add_category("private", 0, std::nullopt, "p", "PRIVATE");
    // The level compare is case-sensitive: lowercase "ultra_private" gets the 1800-second
    // lifetime, like PRIVATE, not the 300 of ULTRA_PRIVATE.
    vault.add_category("lower", 0, std::nullopt, "l", "ultra_private");
    vault.add_media(test::media("u1", "ultra", 0));
    vault.add_media(test::media("p1", "private", 0));
    vault.add_media(test::media("l1", "lower", 0));
    // A media row pointing at a category that does not exist.
    vault.add_media(test::media("orphan", "no-such-category", 0));
  }

  std::int64_t expiry_of(const std::string& token) { return vault.state.media_tokens.lock()->at(token).expires_at; }

  test::UnlockedVault vault;
  std::int64_t now = 50'000;
  // Tests move `now` to move the time that the token code reads.
  UnixClock clock = [this] { return now; };
};

TEST_F(RequestMediaToken, LivesByTheCategoryLevel) {
  const struct {
    const char* media;
    std::int64_t lifetime;
  } cases[] = {{"u1", 300}, {"p1", 1800}, {"l1", 1800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    const auto token = request_media_token(vault.state, c.media, clock);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(expiry_of(*token), now + c.lifetime);
  }
}

TEST_F(RequestMediaToken, GivesADifferentTokenEachTimeAndPurges) {
  const auto first = request_media_token(vault.state, "u1", clock);
  const auto second = request_media_token(vault.state, "u1", clock);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // 301 seconds later both 300-second tokens have expired, and the next request purges them,
  // leaving only the new token.
  now += 301;
  const auto third = request_media_token(vault.state, "p1", clock);
  ASSERT_TRUE(third.has_value());
  const auto tokens = vault.state.media_tokens.lock();
  EXPECT_EQ(tokens->size(), 1u);
  EXPECT_TRUE(tokens->contains(*third));
}

TEST_F(RequestMediaToken, RefusesWhatIsNotAnActiveMediaOfAKnownCategory) {
  vault.exec("UPDATE media SET deleted_at = 1 WHERE id = ?1", {"p1"});
  // A trashed media, an unknown id, a media of an unknown category and the empty id all get the
  // same error and store no token.
  for (const char* id : {"p1", "nothing", "orphan", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(request_media_token(vault.state, id, clock).error(), "média introuvable");
  }
  EXPECT_TRUE(vault.state.media_tokens.lock()->empty());
}

TEST_F(RequestMediaToken, AnswersLockedWithoutKeyOrDatabase) {
  // A missing database alone counts as locked. With the key gone too, even an unknown id reports
  // the lock, so the lock check comes before the lookup.
  vault.state.db.lock()->reset();
  EXPECT_EQ(request_media_token(vault.state, "u1", clock).error(), "coffre verrouillé");
  vault.state.master_key.lock()->reset();
  EXPECT_EQ(request_media_token(vault.state, "nothing", clock).error(), "coffre verrouillé");
}

TEST_F(RequestMediaToken, ALockThatFallsBeforeTheTokenIsStoredLeavesNoToken) {
  // The clock is read between the lookup and the storing of the token: the lock falls there.
  const UnixClock locking = [this] {
    // The lock falls inside the clock call, after the lookup, so storing must re-check the lock
    // state and leave no token behind.
    EXPECT_TRUE(lock_vault(vault.state, "lock").has_value());
    return now;
  };
  EXPECT_EQ(request_media_token(vault.state, "u1", locking).error(), "coffre verrouillé");
  EXPECT_TRUE(vault.state.media_tokens.lock()->empty());
}

TEST_F(RequestMediaToken, RevokeWorksLockedOrNot) {
  const auto token = request_media_token(vault.state, "u1", clock);
  ASSERT_TRUE(token.has_value());
  // Revoking still clears the token of "u1" after the key is reset, so it needs no unlocked vault.
  revoke_media_token(vault.state, "nothing");
  EXPECT_EQ(vault.state.media_tokens.lock()->size(), 1u);
  vault.state.master_key.lock()->reset();
  revoke_media_token(vault.state, "u1");
  EXPECT_TRUE(vault.state.media_tokens.lock()->empty());
}

}  // namespace
}  // namespace ferrolanth
