/*
 * Checks the vault's key handling from password to sealed blob. The key-encryption key must equal
 * HKDF-SHA256 over the Argon2id output followed by the secret, and costs and salts outside their
 * bounds must be refused. The master key is wrapped and unwrapped under that key with
 * XChaCha20-Poly1305, subkeys come from HKDF with fixed labels, and blobs are sealed either at
 * once or piece by piece. Key storage must read zero after a wipe or a destruction. Keys come from
 * counting_key so results repeat, while freshness of nonces and secrets is checked by comparing
 * two runs.
 */
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>

#include "crypto/primitives.hpp"
#include "support/bytes.hpp"

namespace ferrolanth {
namespace {

using test::as_chars;
using test::counting_key;
using test::flip_bit;

// Argon2Costs fields are memory in KiB, passes and lanes, in that order, as the refusal case names
// show. These cheap costs keep each derivation fast.
constexpr Argon2Costs kCheap{64, 1, 1};
// Exactly 16 bytes. The refusal test shows an Argon2 salt of 7 bytes fails while 8 bytes pass.
const std::string kArgonSalt = "sixteen byte slt";
// 32 copies of one byte value. Any HKDF salt length is accepted, including none.
const std::string kHkdfSalt(32, '\x5a');

// Gives every input a default so each test varies just one. derive_kek takes the secret second and
// the costs fourth, unlike this helper.
std::expected<Key32, CryptoError> kek_for(std::string_view password, Argon2Costs costs = kCheap,
                                          std::string_view argon_salt = kArgonSalt,
                                          std::string_view hkdf_salt = kHkdfSalt, const Key32& secret = counting_key()) {
  return derive_kek(password, secret, argon_salt, costs, hkdf_salt);
}

// Rebuilds the kek by hand and requires derive_kek to give exactly those bytes. Argon2id stretches
// the password to 32 bytes, the secret is appended to make 64 bytes of keying material, and
// HKDF-SHA256 runs over that with the HKDF salt and the info label.
TEST(DeriveKek, IsHkdfOverArgon2idOutputThenSecret) {
  const Key32 secret = counting_key(100);
  Key32 stretched{};
  ASSERT_TRUE(argon2id("pw", kArgonSalt, kCheap, stretched).has_value());
  std::string ikm = std::string(as_chars(stretched)) + std::string(as_chars(secret));
  Key32 expected{};
  // Any change to this label text in derive_kek gives different keks for the same inputs.
  ASSERT_TRUE(hkdf_sha256(kHkdfSalt, std::span(reinterpret_cast<const std::uint8_t*>(ikm.data()), ikm.size()),
                          "ferrolanth-kek-v1", expected));
  EXPECT_EQ(kek_for("pw", kCheap, kArgonSalt, kHkdfSalt, secret), expected);
}

// Each variant changes one input by one bit or one cost step. Inserting every result into a set
// that already holds the base shows that all eight keys differ pairwise.
TEST(DeriveKek, IsDeterministicAndSensitiveToEveryInput) {
  const Key32 base = kek_for("pw").value();
  EXPECT_EQ(kek_for("pw").value(), base);

  std::set<Key32> seen{base};
  Key32 other_secret = counting_key();
  // Flipping the lowest bit of the last byte shows that the tail of the secret reaches the output.
  other_secret[31] ^= 1;
  std::string argon_salt = kArgonSalt, hkdf_salt = kHkdfSalt;
  argon_salt[0] ^= 1;
  hkdf_salt[31] ^= 1;
  // The cost variants change passes to 2, memory to 72 and lanes to 2, one field each.
  const std::expected<Key32, CryptoError> variants[] = {
      kek_for("pX"),
      kek_for("pw", {64, 2, 1}),
      kek_for("pw", {72, 1, 1}),
      kek_for("pw", {64, 1, 2}),
      kek_for("pw", kCheap, argon_salt),
      kek_for("pw", kCheap, kArgonSalt, hkdf_salt),
      kek_for("pw", kCheap, kArgonSalt, kHkdfSalt, other_secret),
  };
  for (const auto& v : variants) {
    ASSERT_TRUE(v.has_value());
    // insert(...).second is false on a duplicate, which would mean two different inputs gave the
    // same kek.
    EXPECT_TRUE(seen.insert(*v).second);
  }
}

TEST(DeriveKek, OrderOfTheTwoHalvesMatters) {
  // Swapping the halves: the Argon2id output goes second and the secret first.
  const Key32 secret = counting_key(7);
  Key32 stretched{};
  ASSERT_TRUE(argon2id("pw", kArgonSalt, kCheap, stretched).has_value());
  std::string swapped = std::string(as_chars(secret)) + std::string(as_chars(stretched));
  Key32 swapped_kek{};
  ASSERT_TRUE(hkdf_sha256(kHkdfSalt,
                          std::span(reinterpret_cast<const std::uint8_t*>(swapped.data()), swapped.size()),
                          "ferrolanth-kek-v1", swapped_kek));
  // HKDF over secret-then-stretched gives another key, so the concatenation order is fixed.
  EXPECT_NE(kek_for("pw", kCheap, kArgonSalt, kHkdfSalt, secret).value(), swapped_kek);
}

// Neither an empty password nor an HKDF salt of 0 or 200 bytes is refused. The Argon2 salt, in
// contrast, has a minimum length, tested below.
TEST(DeriveKek, AcceptsEmptyPasswordAndAnyHkdfSalt) {
  EXPECT_TRUE(kek_for("").has_value());
  EXPECT_TRUE(kek_for("pw", kCheap, kArgonSalt, "").has_value());
  EXPECT_TRUE(kek_for("pw", kCheap, kArgonSalt, std::string(200, 'x')).has_value());
}

TEST(DeriveKek, RefusesCostsAndSaltsOutsideTheirRanges) {
  struct Case {
    const char* what;
    Argon2Costs costs;
    std::size_t salt_len;
  };
  // salt_len sets the Argon2 salt length. Every case except the first uses a valid 16-byte salt,
  // so the costs alone decide the refusal.
  const Case refused[] = {
      {"salt of 7 bytes", kCheap, 7},
      {"p_cost 0", {64, 1, 0}, 16},
      {"p_cost 2^24", {0xFFFFFFFFu, 1, 16777216}, 16},
      {"t_cost 0", {64, 0, 1}, 16},
      {"m_cost 7", {7, 1, 1}, 16},
      {"m_cost 31 with 4 lanes", {31, 1, 4}, 16},
      // Bounds against a tampered header: these would otherwise allocate 4 TiB or run for days.
      {"m_cost 2^32 - 1", {0xFFFFFFFFu, 1, 1}, 16},
      {"m_cost just over 4 GiB", {kMaxArgon2MemoryKiB + 1, 1, 1}, 16},
      {"t_cost 2^32 - 1", {64, 0xFFFFFFFFu, 1}, 16},
      {"t_cost 65", {64, kMaxArgon2Passes + 1, 1}, 16},
      {"4 GiB times 5 passes", {kMaxArgon2MemoryKiB, 5, 4}, 16},
      {"1 GiB times 17 passes", {1u << 20, 17, 4}, 16},
  };
  for (const Case& c : refused) {
    // The expected value is an error holding a default CryptoError. Any returned key fails this
    // comparison.
    EXPECT_EQ(kek_for("pw", c.costs, std::string(c.salt_len, 's')), std::unexpected(CryptoError{})) << c.what;
  }
  // These are the accepting edges next to refused cases: 32 KiB with 4 lanes meets the 8 KiB per
  // lane that 31 misses, and an 8-byte salt passes where 7 bytes did not.
  EXPECT_TRUE(kek_for("pw", {32, 1, 4}).has_value()) << "m_cost 32 with 4 lanes";
  EXPECT_TRUE(kek_for("pw", kCheap, std::string(8, 's')).has_value()) << "salt of 8 bytes";
}

// The bound weighs memory times passes. 4 GiB × 4 and 256 MiB (1 << 18 KiB) × 64 passes both come
// to 16 GiB of passes and are accepted. 4 GiB × 5 (20) and 1 GiB × 17 (17) were refused above.
TEST(Argon2CostBounds, AcceptTheirEdges) {
  EXPECT_TRUE(argon2_costs_acceptable({kMaxArgon2MemoryKiB, 4, 4}));
  EXPECT_TRUE(argon2_costs_acceptable({1u << 18, kMaxArgon2Passes, 4}));
  EXPECT_TRUE(argon2_costs_acceptable({8, 1, 1}));
  // Costs failing this check are refused by derive_kek, as the refusal test shows, so the
  // new-vault costs must pass.
  EXPECT_TRUE(argon2_costs_acceptable(kVaultArgon2Costs));
}

// A wrapped key is a 24-byte nonce and 48 bytes of ciphertext, that is 32 key bytes plus the
// 16-byte Poly1305 tag. Wrapping the same key again draws a new nonce.
TEST(WrapMasterKey, RoundTripsExactly) {
  const Key32 kek = counting_key(1);
  const Key32 master = counting_key(200);
  const WrappedKey wrapped = wrap_master_key(kek, master).value();
  EXPECT_EQ(wrapped.nonce.size(), 24u);
  EXPECT_EQ(wrapped.wrapped_key.size(), 48u);
  const KeyBytes unwrapped = unwrap_master_key(kek, wrapped.nonce, wrapped.wrapped_key).value();
  EXPECT_TRUE(std::ranges::equal(unwrapped.view(), master));

  const WrappedKey again = wrap_master_key(kek, master).value();
  EXPECT_NE(again.nonce, wrapped.nonce);
}

TEST(UnwrapMasterKey, RefusesWrongNonceLengthKeyAndDamage) {
  const Key32 kek = counting_key(1);
  const WrappedKey w = wrap_master_key(kek, counting_key(9)).value();
  Key32 other_kek = kek;
  other_kek[17] ^= 0x10;
  const std::string nonce = w.nonce, wrapped = w.wrapped_key;
  struct Case {
    const char* what;
    std::expected<KeyBytes, CryptoError> result;
  };
  // Each case differs from the genuine wrap in one way: a nonce length other than 24, a flipped
  // bit, a cut, or only the last 16 bytes (substr(32)), which is a tag with no ciphertext. None
  // may yield a key.
  Case cases[] = {
      {"23-byte nonce", unwrap_master_key(kek, nonce.substr(0, 23), wrapped)},
      {"25-byte nonce", unwrap_master_key(kek, nonce + "x", wrapped)},
      {"kek one bit off", unwrap_master_key(other_kek, nonce, wrapped)},
      {"nonce one bit off", unwrap_master_key(kek, flip_bit(nonce, 3), wrapped)},
      {"wrapped key one bit off", unwrap_master_key(kek, nonce, flip_bit(wrapped, 300))},
      {"wrapped key cut", unwrap_master_key(kek, nonce, wrapped.substr(0, 47))},
      {"wrapped key of 16 bytes", unwrap_master_key(kek, nonce, wrapped.substr(32))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.result.has_value()) << c.what;
  }
}

TEST(UnwrapMasterKey, RefusesAnAuthenticPlaintextThatIsNotAKey) {
  // A 31-byte value sealed under the kek authenticates but is no master key.
  const Key32 kek = counting_key(1);
  const std::string nonce(kNonceSize, 'n');
  // Sealed output is the plaintext length plus the tag.
  std::string sealed(31 + kTagSize, '\0');
  ASSERT_TRUE(xchacha_encrypt(kek, NonceView(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize), "",
                              std::string(31, 'k'), sealed));
  // The tag verifies, so this refusal comes from the 31-byte plaintext not having the 32-byte key
  // size.
  EXPECT_FALSE(unwrap_master_key(kek, nonce, sealed).has_value());
}

// Each label gives its own key, the same on every call, and a different master changes it.
TEST(DeriveSubkey, GivesOneStableKeyPerLabel) {
  const Key32 master = counting_key(3);
  const Key32 db = derive_subkey(master, kLabelDb);
  const Key32 media = derive_subkey(master, kLabelMedia);
  const Key32 thumbs = derive_subkey(master, kLabelThumbnails);
  EXPECT_EQ(std::set<Key32>({db, media, thumbs}).size(), 3u);
  EXPECT_EQ(derive_subkey(master, kLabelDb), db);
  EXPECT_NE(derive_subkey(counting_key(4), kLabelDb), db);

  // For kLabelDb, derive_subkey is plain HKDF-SHA256 of the master with 32 zero bytes as salt and
  // this info text. The label constant must therefore keep this text.
  Key32 with_zero_salt{};
  ASSERT_TRUE(hkdf_sha256(std::string(32, '\0'), master, "ferrolanth-dek-db-v1", with_zero_salt));
  EXPECT_EQ(db, with_zero_salt);
}

// Even an empty plaintext grows by 40 bytes of nonce and tag. Two seals of one text differ because
// each draws a new nonce, yet both open.
TEST(SealBlob, IsFortyBytesLongerAndFreshEachTime) {
  const Key32 key = counting_key();
  const std::string empty_blob = seal_blob(key, "").value();
  EXPECT_EQ(empty_blob.size(), 40u);
  EXPECT_EQ(open_blob(key, empty_blob).value(), "");

  const std::string a = seal_blob(key, "same plaintext").value();
  const std::string b = seal_blob(key, "same plaintext").value();
  // 14 is the length of "same plaintext".
  EXPECT_EQ(a.size(), 14u + 40u);
  EXPECT_NE(a, b);
  EXPECT_EQ(open_blob(key, a).value(), "same plaintext");
  EXPECT_EQ(open_blob(key, b).value(), "same plaintext");
}

// Builds a blob by hand as nonce, then each sealed piece, then the tag, and open_blob must accept
// it. This fixes the layout that open_blob reads.
TEST(BlobSealer, MakesABlobThatOpensLikeSealBlobsAndIsFreshEachTime) {
  const Key32 key = counting_key(3);
  std::string plain;
  // 5000 = 15 × 333 + 5, so the last piece is short.
  for (int i = 0; i < 5000; ++i) plain.push_back(static_cast<char>(i * 7));
  std::string nonces;
  for (int run = 0; run < 2; ++run) {
    BlobSealer sealer(key);
    std::string blob(sealer.nonce());
    nonces += blob;
    for (std::size_t at = 0; at < plain.size(); at += 333) {
      // substr clips the last piece to the 5 bytes left.
      const std::string_view piece = std::string_view(plain).substr(at, 333);
      std::string out(piece.size(), '\0');
      ASSERT_TRUE(sealer.seal(piece, out));
      blob += out;
    }
    const auto tag = sealer.finish();
    blob.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    ASSERT_EQ(blob.size(), plain.size() + kSealOverhead);
    EXPECT_EQ(open_blob(key, blob).value(), plain);
  }
  // nonces holds the two sealers' nonces back to back. Equal halves would mean a repeated nonce.
  EXPECT_NE(nonces.substr(0, kNonceSize), nonces.substr(kNonceSize));
}

// No prefix shorter than the 40-byte overhead opens, not even the empty one. Every single-bit flip
// anywhere in the blob, a different key and an extra trailing byte are all refused.
TEST(OpenBlob, RefusesShortBlobsEveryFlippedBitAndAnotherKey) {
  const Key32 key = counting_key();
  const std::string blob = seal_blob(key, "eight by").value();
  for (std::size_t n = 0; n < 40; ++n) {
    EXPECT_FALSE(open_blob(key, blob.substr(0, n)).has_value()) << n << " bytes";
  }
  // The blob is 8 + 40 = 48 bytes, so this loop makes 384 flips.
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    EXPECT_FALSE(open_blob(key, flip_bit(blob, bit)).has_value()) << "bit " << bit;
  }
  EXPECT_FALSE(open_blob(counting_key(1), blob).has_value());
  EXPECT_FALSE(open_blob(key, blob + "x").has_value());
}

// A key file is 36 bytes: the four-byte magic followed by 32 bytes that differ between calls.
TEST(NewKeyFile, IsMagicThenAFreshSecret) {
  const std::string a = new_key_file(), b = new_key_file();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a.substr(0, 4), "ZRK1");
  EXPECT_EQ(b.substr(0, 4), "ZRK1");
  EXPECT_NE(a.substr(4), b.substr(4));
}

TEST(RandomBytes, GivesTheLengthAskedFor) {
  // Zero length yields an empty string, not an error.
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(1).size(), 1u);
  // Beyond getrandom's 32 MiB per call, so the loop has to continue.
  EXPECT_EQ(random_bytes((32u << 20) + 3).size(), (32u << 20) + 3);
  // Two independent 32-byte draws match with chance 2^-256, so equality would mean a repeated
  // draw.
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

// A copy holds the same bytes, wipe_key zeros the storage in place, assigning a new KeyBytes
// stores the new value, and a default KeyBytes reads as a zeroed Key32.
TEST(KeyBytes, WipesOnRequestAndOnReplacement) {
  KeyBytes key(counting_key(1));
  const KeyBytes copy = key;
  EXPECT_TRUE(std::ranges::equal(copy.view(), counting_key(1)));

  // The pointer is taken before the wipe, so the check reads the very bytes the key occupied.
  std::uint8_t* storage = key.data();
  wipe_key(key);
  EXPECT_TRUE(std::all_of(storage, storage + kKeySize, [](std::uint8_t b) { return b == 0; }));

  key = KeyBytes(counting_key(50));
  EXPECT_TRUE(std::ranges::equal(key.view(), counting_key(50)));
  EXPECT_TRUE(std::ranges::equal(KeyBytes().view(), Key32{}));
}

// A derived key leaves nothing behind when it goes: the storage it occupied holds zeros.
TEST(Key32, WipesItselfWhenDestroyed) {
  // Placement new into raw aligned storage lets the test run the destructor itself. Afterwards the
  // bytes are read through the array rather than through the destroyed object.
  alignas(Key32) unsigned char storage[sizeof(Key32)];
  auto* key = new (storage) Key32(derive_subkey(counting_key(9), kLabelMedia));
  // The key must be non-zero first, or the zero check after destruction would prove nothing.
  ASSERT_FALSE(std::all_of(key->begin(), key->end(), [](std::uint8_t b) { return b == 0; }));
  key->~Key32();
  EXPECT_TRUE(std::all_of(storage, storage + sizeof storage, [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace ferrolanth
