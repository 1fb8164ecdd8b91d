// crypto/crypto.hpp
// The key hierarchy and the sealing primitives: Argon2id + HKDF-SHA256 turn a password and a
// key-file secret into a key-encryption key, which wraps the random master key; HKDF-SHA256 derives
// one data key per purpose from the master key; small blobs are sealed with XChaCha20-Poly1305.
// No routine keeps state; all are safe to call from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto/key_bytes.hpp"

namespace ferrolanth {

// The one failure of the routines below: no detail, no text. Callers choose their own words.
struct CryptoError {
  friend bool operator==(CryptoError, CryptoError) = default;
};

// Argon2id costs: memory in KiB, passes, lanes.
struct Argon2Costs {
  std::uint32_t m_cost;
  std::uint32_t t_cost;
  std::uint32_t p_cost;
};

// The costs of a new vault: 256 MiB, 3 passes, 4 lanes.
inline constexpr Argon2Costs kVaultArgon2Costs{262144, 3, 4};

// Bounds on costs read from a stored header, so that a tampered header can neither freeze the
// process for hours nor make it allocate beyond reason: at most 4 GiB of memory, at most 64 passes
// and at most 16 GiB-passes of work in all. Costs beyond them are refused like out-of-range ones.
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 4u * 1024 * 1024;
inline constexpr std::uint32_t kMaxArgon2Passes = 64;
inline constexpr std::uint64_t kMaxArgon2WorkKiB = 16ull * 1024 * 1024;

inline constexpr std::size_t kNonceSize = 24;  // XChaCha20-Poly1305 nonce
inline constexpr std::size_t kTagSize = 16;    // Poly1305 tag
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// Data-key labels (HKDF info).
inline constexpr std::string_view kLabelDb = "ferrolanth-dek-db-v1";
inline constexpr std::string_view kLabelMedia = "ferrolanth-dek-media-v1";
inline constexpr std::string_view kLabelThumbnails = "ferrolanth-dek-thumbnails-v1";

// Argon2id (v0x13, 32 bytes) over password and argon2_salt, then HKDF-SHA256 with hkdf_salt over
// the Argon2id output followed by the key-file secret, info "ferrolanth-kek-v1". CryptoError for
// costs outside RFC 9106's ranges or the bounds above, a salt under 8 bytes, or an Argon2 failure
// (an allocation that fails included). Intermediate key material is wiped on every path.
[[nodiscard]] std::expected<Key32, CryptoError> derive_kek(std::string_view password, KeyView key_file_secret,
                                                           std::string_view argon2_salt, Argon2Costs costs,
                                                           std::string_view hkdf_salt);

struct WrappedKey {
  std::string nonce;        // 24 bytes
  std::string wrapped_key;  // 48 bytes: ciphertext then tag
};

// Encrypts the master key under the key-encryption key with a fresh nonce.
[[nodiscard]] std::expected<WrappedKey, CryptoError> wrap_master_key(KeyView kek, KeyView master_key);

// Authenticates and decrypts a wrapped master key; CryptoError for a nonce that is not 24 bytes,
// a wrong tag, or a plaintext that is not 32 bytes.
[[nodiscard]] std::expected<KeyBytes, CryptoError> unwrap_master_key(KeyView kek, std::string_view nonce,
                                                                     std::string_view wrapped_key);

// HKDF-SHA256 without salt over the master key, info = label; cannot fail.
[[nodiscard]] Key32 derive_subkey(KeyView master_key, std::string_view label);

// nonce (24 random bytes) || ciphertext || tag: always plaintext.size() + 40 bytes.
[[nodiscard]] std::expected<std::string, CryptoError> seal_blob(KeyView key, std::string_view plaintext);

class XChaChaSealer;

// A sealed blob made piece by piece, byte for byte what seal_blob makes of the whole plaintext:
// nonce() (fresh random bytes) first, then each piece as seal() encrypts it, then finish()'s tag.
// Move-only; one thread at a time.
class BlobSealer {
 public:
  explicit BlobSealer(KeyView key);
  BlobSealer(BlobSealer&&) noexcept;
  BlobSealer& operator=(BlobSealer&&) noexcept;
  ~BlobSealer();

  [[nodiscard]] std::string_view nonce() const { return {reinterpret_cast<const char*>(nonce_.data()), kNonceSize}; }
  // Encrypts the next piece into `out` (the same size; may be the same bytes); false past 256 GiB
  // in all, or when the sizes differ.
  [[nodiscard]] bool seal(std::span<const char> plaintext, std::span<char> out);
  // The tag over everything sealed; the sealer is spent after it.
  [[nodiscard]] std::array<std::uint8_t, kTagSize> finish();

 private:
  std::array<std::uint8_t, kNonceSize> nonce_;
  std::unique_ptr<XChaChaSealer> sealer_;
};

// The plaintext of a sealed blob; CryptoError for fewer than 40 bytes or a tag that does not match.
[[nodiscard]] std::expected<std::string, CryptoError> open_blob(KeyView key, std::string_view sealed);

// The same plaintext written into `out`, storage of the caller's choosing (a large buffer may
// want huge pages). `out` must hold exactly sealed.size() - kSealOverhead bytes; false for a
// shorter blob, an `out` of another size or a tag that does not match (`out` then holds nothing
// usable).
[[nodiscard]] bool open_blob_into(KeyView key, std::string_view sealed, std::span<char> out);

// n bytes from the kernel's random source (getrandom); a failing source ends the process.
[[nodiscard]] std::string random_bytes(std::size_t n);

// Fills a buffer from the same source.
void random_fill(void* data, std::size_t size);

inline constexpr std::string_view kKeyFileMagic = "ZRK1";
inline constexpr std::size_t kKeyFileSize = 36;

// "ZRK1" followed by a fresh 32-byte key-file secret.
[[nodiscard]] std::string new_key_file();

}  // namespace ferrolanth
