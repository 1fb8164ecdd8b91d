#include "crypto/crypto.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "common/fatal.hpp"

namespace ferrolanth {
namespace {

constexpr std::string_view kKekInfo = "ferrolanth-kek-v1";

// libsodium needs one initialisation per process; it is idempotent and thread-safe, but calling it
// once through a function-local static keeps it off the hot paths.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

// Wipes a buffer when the scope ends, on every path.
class WipeOnExit {
 public:
  WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_bytes(data_, size_); }

 private:
  void* data_;
  std::size_t size_;
};

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// HKDF-SHA256 (extract then expand) into out. An empty salt is the RFC's absent salt: HMAC pads a
// short key with zeros, so no salt and 32 zero bytes give the same pseudo-random key.
bool hkdf_sha256(std::string_view salt, const std::uint8_t* ikm, std::size_t ikm_len, std::string_view info,
                 std::uint8_t* out, std::size_t out_len) {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);  // shared, immutable once fetched
  if (kdf == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm), ikm_len);
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out, out_len, params) == 1;
}

bool argon2_costs_acceptable(const Argon2Costs& c) {
  // RFC 9106's ranges, then our own bounds against a tampered header.
  if (c.p_cost < 1 || c.p_cost > 0xFFFFFFu) return false;
  if (c.t_cost < 1 || c.m_cost < 8) return false;
  if (static_cast<std::uint64_t>(c.m_cost) < 8ull * c.p_cost) return false;
  if (c.m_cost > kMaxArgon2MemoryKiB || c.t_cost > kMaxArgon2Passes) return false;
  return static_cast<std::uint64_t>(c.m_cost) * c.t_cost <= kMaxArgon2WorkKiB;
}

std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }
const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

std::expected<Key32, CryptoError> derive_kek(std::string_view password, KeyView key_file_secret,
                                             std::string_view argon2_salt, Argon2Costs costs,
                                             std::string_view hkdf_salt) {
  constexpr std::size_t kMaxLen = std::numeric_limits<std::uint32_t>::max();
  if (!argon2_costs_acceptable(costs)) return std::unexpected(CryptoError{});
  if (argon2_salt.size() < ARGON2_MIN_SALT_LENGTH || argon2_salt.size() > kMaxLen || password.size() > kMaxLen)
    return std::unexpected(CryptoError{});

  std::uint8_t ikm[2 * kKeySize];  // Argon2id output || key-file secret
  WipeOnExit wipe_ikm(ikm, sizeof ikm);

  // The lanes are independent within a pass, so they run on threads; the result is the same.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = ikm;
  ctx.outlen = kKeySize;
  ctx.pwd = const_cast<std::uint8_t*>(bytes(password));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(bytes(argon2_salt));
  ctx.saltlen = static_cast<std::uint32_t>(argon2_salt.size());
  ctx.t_cost = costs.t_cost;
  ctx.m_cost = costs.m_cost;
  ctx.lanes = costs.p_cost;
  ctx.threads = std::min(costs.p_cost, hardware);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // libargon2 wipes its own memory blocks
  if (argon2id_ctx(&ctx) != ARGON2_OK) return std::unexpected(CryptoError{});

  std::copy(key_file_secret.begin(), key_file_secret.end(), ikm + kKeySize);
  Key32 kek{};
  if (!hkdf_sha256(hkdf_salt, ikm, sizeof ikm, kKekInfo, kek.data(), kek.size())) {
    wipe_bytes(kek.data(), kek.size());
    return std::unexpected(CryptoError{});
  }
  return kek;
}

std::expected<WrappedKey, CryptoError> wrap_master_key(KeyView kek, KeyView master_key) {
  ensure_sodium();
  const KeyBytes key(kek);
  WrappedKey out{random_bytes(kNonceSize), std::string(kKeySize + kTagSize, '\0')};
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes(out.wrapped_key), &written, master_key.data(), master_key.size(),
                                                 nullptr, 0, nullptr, bytes(out.nonce), key.view().data()) != 0)
    return std::unexpected(CryptoError{});
  return out;
}

std::expected<KeyBytes, CryptoError> unwrap_master_key(KeyView kek, std::string_view nonce,
                                                       std::string_view wrapped_key) {
  ensure_sodium();
  if (nonce.size() != kNonceSize) return std::unexpected(CryptoError{});
  const KeyBytes key(kek);
  // Only a 48-byte input decrypts to 32 bytes; anything else fails here or below without a result.
  if (wrapped_key.size() < kTagSize) return std::unexpected(CryptoError{});
  std::string plain(wrapped_key.size() - kTagSize, '\0');
  WipeOnExit wipe_plain(plain.data(), plain.size());
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(plain), &plain_len, nullptr, bytes(wrapped_key),
                                                 wrapped_key.size(), nullptr, 0, bytes(nonce), key.view().data()) != 0)
    return std::unexpected(CryptoError{});
  if (plain_len != kKeySize) return std::unexpected(CryptoError{});
  return KeyBytes(KeyView(reinterpret_cast<const std::uint8_t*>(plain.data()), kKeySize));
}

Key32 derive_subkey(KeyView master_key, std::string_view label) {
  Key32 out{};
  // Cannot fail for a 32-byte output unless OpenSSL itself is broken, which would be fatal anyway.
  if (!hkdf_sha256({}, master_key.data(), master_key.size(), label, out.data(), out.size()))
    fatal("HKDF-SHA256 is not available");
  return out;
}

std::expected<std::string, CryptoError> seal_blob(KeyView key, std::string_view plaintext) {
  ensure_sodium();
  const KeyBytes copy(key);
  std::string out = random_bytes(kNonceSize);
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes(out) + kNonceSize, &written, bytes(plaintext), plaintext.size(),
                                                 nullptr, 0, nullptr, bytes(out), copy.view().data()) != 0)
    return std::unexpected(CryptoError{});
  return out;
}

std::expected<std::string, CryptoError> open_blob(KeyView key, std::string_view sealed) {
  ensure_sodium();
  if (sealed.size() < kNonceSize) return std::unexpected(CryptoError{});
  const KeyBytes copy(key);
  if (sealed.size() < kSealOverhead) return std::unexpected(CryptoError{});
  std::string plain(sealed.size() - kSealOverhead, '\0');
  unsigned long long plain_len = 0;
  const std::string_view body = sealed.substr(kNonceSize);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(plain), &plain_len, nullptr, bytes(body), body.size(), nullptr,
                                                 0, bytes(sealed), copy.view().data()) != 0)
    return std::unexpected(CryptoError{});
  plain.resize(plain_len);
  return plain;
}

void random_fill(void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    // getrandom(2) delivers at most 32 MiB per call; a short read is simply continued.
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("the random source failed: ") + std::strerror(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  random_fill(out.data(), n);
  return out;
}

std::string new_key_file() {
  std::string out(kKeyFileMagic);
  out += random_bytes(kKeySize);
  return out;
}

}  // namespace ferrolanth
