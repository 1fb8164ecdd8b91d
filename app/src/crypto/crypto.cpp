/*
 * Builds the key hierarchy and blob sealing on the primitives: derive_kek feeds Argon2id output
 * and the key-file secret into HKDF, the master key is wrapped and unwrapped with
 * XChaCha20-Poly1305 under that key, and a sealed blob is laid out as nonce, then ciphertext, then
 * tag. Several routines copy the key view they are given into a KeyBytes, which wipes itself when
 * the call returns. Every random byte comes from random_fill, which random_bytes, BlobSealer and
 * new_key_file share.
 */
#include "crypto/crypto.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/fatal.hpp"
#include "common/try.hpp"
#include "crypto/primitives.hpp"

namespace ferrolanth {
namespace {

constexpr std::string_view kKekInfo = "ferrolanth-kek-v1";

NonceView nonce_of(std::string_view bytes) {
  return NonceView(reinterpret_cast<const std::uint8_t*>(bytes.data()), kNonceSize);
}

std::string_view chars(KeyView key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

std::expected<Key32, CryptoError> derive_kek(std::string_view password, KeyView key_file_secret,
                                             std::string_view argon2_salt, Argon2Costs costs,
                                             std::string_view hkdf_salt) {
  // Bytes 0 to 31 receive the Argon2id output and bytes 32 to 63 the key-file secret, so HKDF
  // reads all 64 bytes as one input.
  std::uint8_t ikm[2 * kKeySize];  // Argon2id output || key-file secret
  // The guard wipes the buffer on every return, including the early one that TRY makes when
  // Argon2id fails.
  WipeOnExit wipe_ikm(ikm, sizeof ikm);
  TRY(argon2id(password, argon2_salt, costs, std::span<std::uint8_t, kKeySize>(ikm, kKeySize)));
  std::copy(key_file_secret.begin(), key_file_secret.end(), ikm + kKeySize);
  Key32 kek{};
  if (!hkdf_sha256(hkdf_salt, ikm, kKekInfo, kek)) return std::unexpected(CryptoError{});
  return kek;
}

std::expected<WrappedKey, CryptoError> wrap_master_key(KeyView kek, KeyView master_key) {
  const KeyBytes key(kek);
  // The output is sized before encryption because xchacha_encrypt refuses an output that is not
  // exactly the plaintext plus the tag: 32 + 16 = 48 bytes.
  WrappedKey out{random_bytes(kNonceSize), std::string(kKeySize + kTagSize, '\0')};
  if (!xchacha_encrypt(key, nonce_of(out.nonce), {}, chars(master_key), out.wrapped_key))
    return std::unexpected(CryptoError{});
  return out;
}

std::expected<KeyBytes, CryptoError> unwrap_master_key(KeyView kek, std::string_view nonce,
                                                       std::string_view wrapped_key) {
  // nonce_of reads 24 bytes without checking, so a nonce of any other length is refused here
  // first.
  if (nonce.size() != kNonceSize) return std::unexpected(CryptoError{});
  const KeyBytes key(kek);
  // Only a 48-byte input decrypts to the 32 bytes of a key; anything else is refused unread.
  if (wrapped_key.size() != kKeySize + kTagSize) return std::unexpected(CryptoError{});
  std::uint8_t plain[kKeySize];
  WipeOnExit wipe_plain(plain, sizeof plain);
  // The decrypted key sits only in this stack buffer, which is wiped once the returned KeyBytes
  // has copied it.
  if (!xchacha_decrypt(key, nonce_of(nonce), {}, wrapped_key, std::span(reinterpret_cast<char*>(plain), kKeySize)))
    return std::unexpected(CryptoError{});
  return KeyBytes(KeyView(plain));
}

Key32 derive_subkey(KeyView master_key, std::string_view label) {
  Key32 out{};
  // Cannot fail for a 32-byte output unless OpenSSL itself is broken, which would be fatal anyway.
  if (!hkdf_sha256({}, master_key, label, out)) fatal("HKDF-SHA256 is not available");
  return out;
}

std::expected<std::string, CryptoError> seal_blob(KeyView key, std::string_view plaintext) {
  const KeyBytes copy(key);
  // For a 100-byte plaintext the blob becomes 24 + 100 + 16 = 140 bytes, and the span after the
  // nonce is the 116 bytes that xchacha_encrypt requires.
  std::string out = random_bytes(kNonceSize);
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  if (!xchacha_encrypt(copy, nonce_of(out), {}, plaintext, std::span(out).subspan(kNonceSize)))
    return std::unexpected(CryptoError{});
  return out;
}

BlobSealer::BlobSealer(KeyView key) {
  random_fill(nonce_.data(), nonce_.size());
  sealer_ = std::make_unique<XChaChaSealer>(key, NonceView(nonce_));
}
BlobSealer::BlobSealer(BlobSealer&&) noexcept = default;
BlobSealer& BlobSealer::operator=(BlobSealer&&) noexcept = default;
BlobSealer::~BlobSealer() = default;

bool BlobSealer::seal(std::span<const char> plaintext, std::span<char> out) { return sealer_->seal(plaintext, out); }

std::array<std::uint8_t, kTagSize> BlobSealer::finish() { return sealer_->finish(); }

std::expected<std::string, CryptoError> open_blob(KeyView key, std::string_view sealed) {
  // The size is checked before the subtraction below, which would wrap around for a blob under 40
  // bytes.
  if (sealed.size() < kSealOverhead) return std::unexpected(CryptoError{});
  std::string plain(sealed.size() - kSealOverhead, '\0');
  if (!open_blob_into(key, sealed, plain)) return std::unexpected(CryptoError{});
  return plain;
}

bool open_blob_into(KeyView key, std::string_view sealed, std::span<char> out) {
  if (sealed.size() < kSealOverhead || out.size() != sealed.size() - kSealOverhead) return false;
  const KeyBytes copy(key);
  // The first 24 bytes of the blob are its nonce; the rest is ciphertext followed by the tag.
  return xchacha_decrypt(copy, nonce_of(sealed), {}, sealed.substr(kNonceSize), out);
}

void random_fill(void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    // getrandom(2) delivers at most 32 MiB per call; a short read is simply continued.
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      // An interrupted call is retried; any other error ends the process.
      if (errno == EINTR) continue;
      fatal(std::string("the random source failed: ") + std::strerror(errno));
    }
    // A short read advances by the bytes delivered, and the loop asks only for the remainder.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  random_fill(out.data(), n);
  return out;
}

static_assert(kKeyFileSize == kKeyFileMagic.size() + kKeySize);

std::string new_key_file() {
  // The secret is drawn straight into its place: a separate string for it would be freed, and
  // the secret left behind in the heap, once appended.
  std::string out(kKeyFileSize, '\0');
  // The magic fills the first four bytes, and the secret fills bytes 4 to 35.
  std::copy(kKeyFileMagic.begin(), kKeyFileMagic.end(), out.begin());
  random_fill(out.data() + kKeyFileMagic.size(), kKeySize);
  return out;
}

}  // namespace ferrolanth
