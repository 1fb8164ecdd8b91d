/*
 * Pins the low-level primitives to published vectors and cross-checks their streaming and slice
 * forms. HKDF-SHA256 is checked against RFC 5869, XChaCha20-Poly1305 against the CFRG draft, and
 * Argon2id against the reference argon2 program. The one-shot xchacha_encrypt result is the
 * yardstick for in-place sealing and for XChaChaSealer fed arbitrary pieces. It is also the
 * yardstick for xchacha_decrypt_slice, which returns a byte range of the plaintext only after
 * authenticating the whole message. Callers size the output buffers, and a size that does not fit
 * the input is refused rather than cut or padded.
 */
#include "crypto/primitives.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.hpp"
#include "support/bytes.hpp"

namespace ferrolanth {
namespace {

using test::from_hex;

// Runs hkdf_sha256 into a len-byte string. A refusal is recorded as a test failure and the
// zero-filled buffer is still returned, so the later comparison also fails.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t len) {
  std::string out(len, '\0');
  const bool ok = hkdf_sha256(salt, std::span(reinterpret_cast<const std::uint8_t*>(ikm.data()), ikm.size()), info,
                              std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  EXPECT_TRUE(ok);
  return out;
}

// Gives count consecutive byte values starting at first. The RFC vectors use 80 bytes from 0x00,
// 0x60 and 0xb0, the last ending at 0xff.
std::string counting_bytes(int first, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

// RFC 5869 appendix A, test cases 1 to 3 (the SHA-256 ones).
TEST(HkdfSha256, MatchesRfc5869Vectors) {
  struct Case {
    std::string ikm, salt, info;
    std::string okm_hex;
  };
  const Case cases[] = {
      {std::string(22, '\x0b'), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting_bytes(0x00, 80), counting_bytes(0x60, 80), counting_bytes(0xb0, 80),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Half the expected hex length is the output length asked for: 42 bytes for the first and third
  // cases and 82 for the second.
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(hkdf(c.salt, c.ikm, c.info, c.okm_hex.size() / 2)), c.okm_hex);
  }
}

// RFC 5869 treats a missing salt as HashLen zero bytes, 32 for SHA-256, so an empty salt and 32
// zeros must give the same output.
TEST(HkdfSha256, AbsentSaltIsThirtyTwoZeroBytes) {
  const std::string ikm = counting_bytes(1, 32);
  EXPECT_EQ(hkdf("", ikm, "label", 32), hkdf(std::string(32, '\0'), ikm, "label", 32));
}

// HKDF-Expand produces at most 255 blocks of 32 bytes, that is 8160 bytes. One byte more must be
// refused, not cut short.
TEST(HkdfSha256, RefusesOutputBeyond255Blocks) {
  std::string out(255 * 32 + 1, '\0');
  const std::string ikm = "input";
  EXPECT_FALSE(hkdf_sha256("", std::span(reinterpret_cast<const std::uint8_t*>(ikm.data()), ikm.size()), "",
                           std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
TEST(XChaCha20Poly1305, MatchesDraftVector) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const std::string aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const Key32 key = test::key_from(from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  const std::string nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::string expected =
      from_hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
               "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
               "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
               "21f9664c97637da9768812f615c68b13b52e"
               "c0875924c1c7987947deafd8780acf49");
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);

  // The sealed output is the ciphertext followed by the tag, the layout of the draft's expected
  // bytes.
  std::string sealed(plaintext.size() + kTagSize, '\0');
  ASSERT_TRUE(xchacha_encrypt(key, nonce_view, aad, plaintext, sealed));
  EXPECT_EQ(to_hex(sealed), to_hex(expected));

  std::string opened(plaintext.size(), '\0');
  ASSERT_TRUE(xchacha_decrypt(key, nonce_view, aad, expected, opened));
  EXPECT_EQ(opened, plaintext);
  // The same ciphertext with the additional data dropped fails, because the tag covers the AAD.
  EXPECT_FALSE(xchacha_decrypt(key, nonce_view, "", expected, opened));
}

// Input and output may share one buffer. The plaintext is encrypted where it lies and the tag
// lands in the tail, giving the same bytes as a separate output.
TEST(XChaCha20Poly1305, EncryptsAndDecryptsInPlace) {
  const Key32 key = test::counting_key();
  const std::string nonce(kNonceSize, '\x07');
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
  const std::string plaintext = "in place, as the chunked file store does it";

  std::string separate(plaintext.size() + kTagSize, '\0');
  ASSERT_TRUE(xchacha_encrypt(key, nonce_view, "", plaintext, separate));
  std::string buffer = plaintext + std::string(kTagSize, '\0');
  // The plaintext is read from the head of buffer, while the whole buffer, plaintext length plus
  // tag, is the output.
  ASSERT_TRUE(xchacha_encrypt(key, nonce_view, "", std::string_view(buffer).substr(0, plaintext.size()), buffer));
  EXPECT_EQ(buffer, separate);
  // Decrypts over itself: the input is the full sealed buffer and the output is its first
  // plaintext-length bytes.
  ASSERT_TRUE(xchacha_decrypt(key, nonce_view, "", buffer, std::span(buffer).first(plaintext.size())));
  EXPECT_EQ(buffer.substr(0, plaintext.size()), plaintext);
}

// Encrypt output must be exactly plaintext plus tag: 5 + 16 is 21, not 20. A 15-byte ciphertext
// cannot even hold the 16-byte tag.
TEST(XChaCha20Poly1305, RefusesMismatchedSizes) {
  const Key32 key{};
  const std::string nonce(kNonceSize, '\0');
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
  std::string out(20, '\0');
  EXPECT_FALSE(xchacha_encrypt(key, nonce_view, "", "five!", out));
  EXPECT_FALSE(xchacha_decrypt(key, nonce_view, "", std::string(15, '\0'), std::span(out).first(0)));
}

// Sizes sit around the 64-byte ChaCha block and are run with and without AAD. Every offset and
// length within the plaintext must decrypt to exactly that substring.
TEST(XChaCha20Poly1305, SliceDecryptionMatchesFullDecryption) {
  const Key32 key = test::counting_key(5);
  const std::string nonce = test::pattern_bytes(kNonceSize, 77);
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
  for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
    for (std::string_view aad : {std::string_view(), std::string_view("twelve bytes")}) {
      const std::string plain = test::pattern_bytes(size, size);
      std::string sealed(size + kTagSize, '\0');
      ASSERT_TRUE(xchacha_encrypt(key, nonce_view, aad, plain, sealed));
      for (std::size_t offset : {0u, 1u, 3u, 63u, 64u, 65u, 127u, 128u, 199u, 500u, 999u}) {
        // Ranges past the end are skipped here, so size - offset cannot wrap. Out-of-range slices
        // are checked after these loops.
        if (offset > size) continue;
        for (std::size_t len : {0u, 1u, 2u, 61u, 64u, 65u, 130u, 1000u}) {
          if (len > size - offset) continue;
          std::string out(len, '\0');
          ASSERT_TRUE(xchacha_decrypt_slice(key, nonce_view, aad, sealed, offset, out)) << size << " " << offset;
          EXPECT_EQ(out, plain.substr(offset, len)) << size << " " << offset << " " << len;
        }
      }
      // One byte more than the plaintext, and one byte starting at its end, both run past the end
      // and are refused.
      std::string too_long(size + 1, '\0');
      EXPECT_FALSE(xchacha_decrypt_slice(key, nonce_view, aad, sealed, 0, too_long));
      std::string one(1, '\0');
      EXPECT_FALSE(xchacha_decrypt_slice(key, nonce_view, aad, sealed, size, one));
    }
  }
}

// The pieces' ciphertexts and the tag, for every way of cutting the plaintext (block edges, single
// bytes, empty pieces, in place and not), are the one-shot encryption's bytes.
TEST(XChaChaSealer, GivesTheOneShotCiphertextAndTagForAnyPieces) {
  const Key32 key = test::counting_key(9);
  const std::string nonce = test::pattern_bytes(kNonceSize, 31);
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
  // The piece lists include empty pieces, sizes at and around 64, and sizes just across 64 KiB.
  // The empty list seals nothing and must still give the tag of the empty message.
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {0}, {1}, {63}, {64}, {65}, {1, 1, 1}, {0, 64, 0, 64}, {63, 2, 63}, {5, 59, 64, 100}, {127, 129}, {1000},
      {3, 700, 1, 1, 200, 4000}, {64 * 1024 + 7, 1, 64 * 1024 - 9, 5000}};
  for (const auto& pieces : cuts) {
    std::size_t size = 0;
    for (std::size_t piece : pieces) size += piece;
    // The seed changes with the size, so each list seals different bytes.
    const std::string plain = test::pattern_bytes(size, static_cast<int>(size % 251));
    std::string expected(size + kTagSize, '\0');
    ASSERT_TRUE(xchacha_encrypt(key, nonce_view, "", plain, expected));
    for (bool in_place : {false, true}) {
      XChaChaSealer sealer(key, nonce_view);
      // In place, out starts as a copy of the plaintext and each piece is sealed over itself.
      std::string out = in_place ? plain : std::string(size, '\0');
      std::size_t at = 0;
      for (std::size_t piece : pieces) {
        // Pieces are cut at the running offset. The sealer must carry on exactly where the
        // previous piece ended, even in the middle of a block, to match the one-shot bytes.
        const std::span<const char> from = in_place ? std::span<const char>(out) : std::span<const char>(plain);
        ASSERT_TRUE(sealer.seal(from.subspan(at, piece), std::span(out).subspan(at, piece)));
        at += piece;
      }
      const auto tag = sealer.finish();
      out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
      EXPECT_EQ(to_hex(out), to_hex(expected)) << size << " bytes in " << pieces.size() << " pieces";
    }
  }
}

TEST(XChaChaSealer, RefusesPiecesWhoseOutputHasAnotherSize) {
  const Key32 key{};
  const std::string nonce(kNonceSize, '\0');
  XChaChaSealer sealer(key, NonceView(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize));
  const std::string plain = "nine byte";
  std::string out(8, '\0');
  // An 8-byte output cannot take 9 bytes of input.
  EXPECT_FALSE(sealer.seal(plain, out));
  std::string right(9, '\0');
  EXPECT_FALSE(sealer.seal(plain, right)) << "a refused sealer stays spent";
}

TEST(XChaCha20Poly1305, SliceDecryptionAuthenticatesTheWholeMessage) {
  const Key32 key = test::counting_key(5);
  const std::string nonce(kNonceSize, 'n');
  const NonceView nonce_view(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize);
  const std::string plain = test::pattern_bytes(150);
  std::string sealed(plain.size() + kTagSize, '\0');
  ASSERT_TRUE(xchacha_encrypt(key, nonce_view, "", plain, sealed));
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    std::string out(10, 'x');
    // The slice is far from most flipped bits: the whole message must still be checked.
    EXPECT_FALSE(xchacha_decrypt_slice(key, nonce_view, "", test::flip_bit(sealed, bit), 0, out)) << bit;
    EXPECT_EQ(out, std::string(10, 'x')) << "nothing is written before the tag is checked";
  }
  // A zero-length slice still checks the tag, so a wrong AAD or a wrong key is refused even when
  // nothing would be written.
  std::string empty;
  EXPECT_FALSE(xchacha_decrypt_slice(key, nonce_view, "aad", sealed, 0, empty));
  EXPECT_FALSE(xchacha_decrypt_slice(test::counting_key(6), nonce_view, "", sealed, 0, empty));
}

// Raw Argon2id outputs pinned from the reference `argon2` program, e.g.
//   printf '%s' password | argon2 somesalt -id -k 256 -t 2 -p 4 -l 32 -r
TEST(Argon2id, MatchesReferenceProgram) {
  struct Case {
    std::string password, salt;
    Argon2Costs costs;
    std::string hex;
  };
  // The costs map to the argon2 program's -k, -t and -p options. The last case uses a non-ASCII
  // UTF-8 password and a 16-byte salt.
  const Case cases[] = {
      {"password", "somesalt", {64, 1, 1}, "729a085cb852cfcfba1f6cb04d68fa0b7a44eef0ee37fe68030a50a9919d0c90"},
      {"password", "somesalt", {32, 1, 4}, "299c4ab16442b143812450ed3f0e63d024b99b628117cf53fcb6aa798ca71fab"},
      {"password", "somesalt", {256, 2, 4}, "be24b8be9cb0681d2da3525ed07a355b378ed2c78300eedc884eb3b0cc736240"},
      {"password", "somesalt", {512, 2, 2}, "04516c350c57b3c8ffdf773cc55f6e390197ee716e6da1efe57bc95398f8c341"},
      {"password", "somesalt", {1024, 3, 4}, "e3cd598fbfb8a522a7d48ebbe8ce8c9e0518fe47225e9d53f24426e00cabef44"},
      {"mot de passe \xc3\xa9", "sel-de-16-octets", {128, 2, 4},
       "b500f708929d177d49a9ad36772086c3034bc97cd6e3b4aa7ea46a06146cc2a3"},
  };
  for (const Case& c : cases) {
    Key32 out{};
    // argon2id reports a refused cost through its expected result, and the failure message names
    // the case by its hex.
    ASSERT_TRUE(argon2id(c.password, c.salt, c.costs, out).has_value()) << c.hex;
    EXPECT_EQ(to_hex(test::as_chars(out)), c.hex);
  }
}

// The costs of a new vault, with their four lanes.
TEST(Argon2id, MatchesReferenceProgramAtVaultCosts) {
  Key32 out{};
  // Uses the cost constant new vaults get, so any change to kVaultArgon2Costs shows up here as a
  // mismatch.
  ASSERT_TRUE(argon2id("correct horse battery staple", "ferrolanth-salt!", kVaultArgon2Costs, out).has_value());
  EXPECT_EQ(to_hex(test::as_chars(out)), "7a639907881aac93d66646b335ee7ddca8f74639f35268711b1d91bb850cab33");
}

}  // namespace
}  // namespace ferrolanth
