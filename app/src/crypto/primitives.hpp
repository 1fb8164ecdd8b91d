// crypto/primitives.hpp
// The building blocks under crypto.hpp and the chunked file store: HKDF-SHA256, raw Argon2id and
// XChaCha20-Poly1305 with a caller-chosen nonce. They are exposed so that the file format can
// derive its per-chunk nonces and so that each block can be checked against published vectors.
// Prefer crypto.hpp's routines wherever they fit: they choose nonces and wipe key copies.
// No state; safe to call from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "crypto/crypto.hpp"

namespace ferrolanth {

// Initialises OpenSSL once, without its exit-time cleanup. A USB watcher thread may still be
// deriving keys or hashing while the process ends; OpenSSL's exit handler would free the
// algorithms fetched below under it. Every user of OpenSSL calls this before its first fetch.
void ensure_openssl();

using NonceView = std::span<const std::uint8_t, kNonceSize>;

// HKDF-SHA256 (RFC 5869, extract then expand) filling `out`. An empty salt is the RFC's absent
// salt (32 zero bytes). False when `out` is longer than 255 * 32 bytes or OpenSSL fails.
[[nodiscard]] bool hkdf_sha256(std::string_view salt, std::span<const std::uint8_t> ikm, std::string_view info,
                               std::span<std::uint8_t> out);

// Argon2id version 0x13 over password and salt with no secret and no associated data, filling
// `out` (32 bytes). CryptoError for costs outside RFC 9106's ranges or the bounds of crypto.hpp,
// a salt under 8 bytes, an input over 2^32 - 1 bytes, or any failure of Argon2 (allocation too).
// The lanes run on up to one thread each.
[[nodiscard]] std::expected<void, CryptoError> argon2id(std::string_view password, std::string_view salt,
                                                        Argon2Costs costs, std::span<std::uint8_t, kKeySize> out);

// True when derive_kek would accept these costs.
[[nodiscard]] bool argon2_costs_acceptable(Argon2Costs costs);

// XChaCha20-Poly1305 (IETF) of `plaintext` with associated data `aad`: writes the ciphertext
// followed by the 16-byte tag to `out`, which must be exactly plaintext.size() + 16 bytes long and
// may start at plaintext's first byte (in-place encryption). False on a size mismatch.
[[nodiscard]] bool xchacha_encrypt(KeyView key, NonceView nonce, std::string_view aad, std::string_view plaintext,
                                   std::span<char> out);

// XChaCha20-Poly1305 (IETF) without associated data of a plaintext handed over in pieces of any
// sizes: the pieces' ciphertexts, one after the other, and then the tag are byte for byte what
// xchacha_encrypt gives for the whole plaintext at once. A large text is thus sealed while it is
// still being gathered or written, without a second buffer of its size. Move-only; wipes its key
// material when it goes. One sealer serves one thread at a time.
class XChaChaSealer {
 public:
  XChaChaSealer(KeyView key, NonceView nonce);
  XChaChaSealer(XChaChaSealer&&) noexcept;
  XChaChaSealer& operator=(XChaChaSealer&&) noexcept;
  ~XChaChaSealer();

  // Encrypts the next `plaintext.size()` bytes into `out` (same size; may be the same bytes).
  // False, with `out` unspecified and the sealer spent, past 256 GiB in all or on a size mismatch.
  [[nodiscard]] bool seal(std::span<const char> plaintext, std::span<char> out);
  // The tag over everything sealed so far; the sealer is spent after it.
  [[nodiscard]] std::array<std::uint8_t, kTagSize> finish();

  struct State;  // primitives.cpp's own

 private:
  std::unique_ptr<State> state_;
};

// Authenticates `sealed` (ciphertext followed by its tag) and writes the plaintext to `out`, which
// must be exactly sealed.size() - 16 bytes long and may start at sealed's first byte. False when
// the tag does not match (out is then left unspecified) or the sizes do not fit.
[[nodiscard]] bool xchacha_decrypt(KeyView key, NonceView nonce, std::string_view aad, std::string_view sealed,
                                   std::span<char> out);

// Authenticates the whole of `sealed` (ciphertext then tag, as xchacha_encrypt makes it) and,
// only when it is authentic, writes plaintext bytes [offset, offset + out.size()) to `out`: the
// same bytes as xchacha_decrypt followed by taking that slice, without decrypting the rest. False
// when the tag does not match or the slice lies outside the plaintext. `out` must not overlap
// `sealed`.
[[nodiscard]] bool xchacha_decrypt_slice(KeyView key, NonceView nonce, std::string_view aad, std::string_view sealed,
                                         std::size_t offset, std::span<char> out);

}  // namespace ferrolanth
