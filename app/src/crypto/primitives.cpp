#include "crypto/primitives.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <thread>

#include <openssl/crypto.h>

#include "common/fatal.hpp"

namespace ferrolanth {
namespace {

// libsodium needs one initialisation per process; a function-local static keeps it thread-safe
// and off the hot paths.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

}  // namespace

void ensure_openssl() {
  static const bool ready = [] {
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) fatal("OpenSSL could not be initialised");
    return true;
  }();
  (void)ready;
}

namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

const unsigned char* uchars(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* uchars(std::span<char> s) { return reinterpret_cast<unsigned char*>(s.data()); }

// XChaCha20 as libsodium's AEAD builds it: HChaCha20 gives a subkey from the first 16 nonce bytes,
// the IETF ChaCha20 nonce is four zero bytes and the last 8; block 0 keys Poly1305 and the message
// starts at block 1.
struct IetfKeys {
  unsigned char subkey[crypto_core_hchacha20_OUTPUTBYTES];
  unsigned char nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};

  IetfKeys(KeyView key, NonceView xnonce) {
    ensure_sodium();
    crypto_core_hchacha20(subkey, xnonce.data(), key.data(), nullptr);
    std::copy(xnonce.begin() + 16, xnonce.end(), nonce + 4);
  }
  IetfKeys(const IetfKeys&) = delete;
  IetfKeys& operator=(const IetfKeys&) = delete;
  ~IetfKeys() { wipe_bytes(subkey, sizeof subkey); }
};

// The AEAD's Poly1305 over associated data and ciphertext. It comes from OpenSSL: its vector code
// is about three times libsodium's, and a range read authenticates whole chunks of which it may
// keep only a few bytes.
class Poly1305 {
 public:
  explicit Poly1305(const IetfKeys& keys) {
    static EVP_MAC* const poly1305 = (ensure_openssl(), EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
    if (poly1305 == nullptr) fatal("OpenSSL has no Poly1305");
    ctx_.reset(EVP_MAC_CTX_new(poly1305));
    unsigned char block0[64] = {};
    crypto_stream_chacha20_ietf(block0, sizeof block0, keys.nonce, keys.subkey);
    ok_ = ctx_ && EVP_MAC_init(ctx_.get(), block0, 32, nullptr) == 1;
    wipe_bytes(block0, sizeof block0);
  }
  bool update(const unsigned char* data, std::size_t size) {
    ok_ = ok_ && EVP_MAC_update(ctx_.get(), data, size) == 1;
    return ok_;
  }
  // Zeros up to the next multiple of 16 after `size` bytes.
  bool pad(std::size_t size) {
    static constexpr unsigned char kPad[16] = {};
    return update(kPad, (16 - size % 16) % 16);
  }
  // The two lengths, then the tag.
  bool finish(std::uint64_t aad_size, std::uint64_t text_size, unsigned char (&mac)[kTagSize]) {
    unsigned char lengths[16];
    for (int i = 0; i < 8; ++i) {
      lengths[i] = static_cast<unsigned char>(aad_size >> (8 * i));
      lengths[8 + i] = static_cast<unsigned char>(text_size >> (8 * i));
    }
    std::size_t mac_len = 0;
    ok_ = update(lengths, sizeof lengths) && EVP_MAC_final(ctx_.get(), mac, &mac_len, kTagSize) == 1 &&
          mac_len == kTagSize;
    return ok_;
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
  bool ok_ = false;
};

}  // namespace

bool hkdf_sha256(std::string_view salt, std::span<const std::uint8_t> ikm, std::string_view info,
                 std::span<std::uint8_t> out) {
  constexpr std::size_t kHashLen = 32;
  if (out.size() > 255 * kHashLen) return false;
  // Fetched once and shared: an EVP_KDF is immutable once fetched, and fetching is not free.
  static EVP_KDF* const kdf = (ensure_openssl(), EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (kdf == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  // HMAC pads a short key with zeros, so an absent salt and 32 zero bytes are the same key; the
  // zeros are passed explicitly rather than relying on how OpenSSL treats a missing salt.
  static constexpr std::array<unsigned char, kHashLen> kZeroSalt{};
  const void* salt_data = salt.empty() ? kZeroSalt.data() : static_cast<const void*>(salt.data());
  const std::size_t salt_len = salt.empty() ? kZeroSalt.size() : salt.size();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<void*>(salt_data), salt_len),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

bool argon2_costs_acceptable(Argon2Costs c) {
  // RFC 9106's ranges, then our own bounds against a tampered header.
  if (c.p_cost < 1 || c.p_cost > 0xFFFFFFu) return false;
  if (c.t_cost < 1 || c.m_cost < 8) return false;
  if (static_cast<std::uint64_t>(c.m_cost) < 8ull * c.p_cost) return false;
  if (c.m_cost > kMaxArgon2MemoryKiB || c.t_cost > kMaxArgon2Passes) return false;
  return static_cast<std::uint64_t>(c.m_cost) * c.t_cost <= kMaxArgon2WorkKiB;
}

std::expected<void, CryptoError> argon2id(std::string_view password, std::string_view salt, Argon2Costs costs,
                                          std::span<std::uint8_t, kKeySize> out) {
  constexpr std::size_t kMaxLen = std::numeric_limits<std::uint32_t>::max();
  if (!argon2_costs_acceptable(costs)) return std::unexpected(CryptoError{});
  if (salt.size() < ARGON2_MIN_SALT_LENGTH || salt.size() > kMaxLen || password.size() > kMaxLen)
    return std::unexpected(CryptoError{});

  // The lanes are independent within a slice, so they run on threads; the result is the same.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = costs.t_cost;
  ctx.m_cost = costs.m_cost;
  ctx.lanes = costs.p_cost;
  ctx.threads = std::min(costs.p_cost, hardware);
  ctx.version = ARGON2_VERSION_13;
  // No ARGON2_FLAG_CLEAR_PASSWORD: the password is the caller's read-only buffer. libargon2 wipes
  // its own memory blocks before freeing them.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int result = argon2id_ctx(&ctx);
  if (result == ARGON2_THREAD_FAIL) {
    // Threads only speed the lanes up; a system short of them must not make a right password fail.
    ctx.threads = 1;
    result = argon2id_ctx(&ctx);
  }
  if (result != ARGON2_OK) {
    wipe_bytes(out.data(), out.size());
    return std::unexpected(CryptoError{});
  }
  return {};
}

bool xchacha_encrypt(KeyView key, NonceView nonce, std::string_view aad, std::string_view plaintext,
                     std::span<char> out) {
  ensure_sodium();
  if (out.size() != plaintext.size() + kTagSize) return false;
  return crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
             uchars(out), uchars(out) + plaintext.size(), nullptr, uchars(plaintext), plaintext.size(), uchars(aad),
             aad.size(), nullptr, nonce.data(), key.data()) == 0;
}

struct XChaChaSealer::State {
  IetfKeys keys;
  Poly1305 poly;
  std::uint64_t sealed = 0;       // bytes sealed so far
  std::uint32_t next_block = 1;   // the first keystream block not yet made
  unsigned char keystream[64];    // the block begun by an earlier piece: its bytes from `used` on
  std::size_t used = 64;
  bool spent = false;

  State(KeyView key, NonceView nonce) : keys(key, nonce), poly(keys) {}
  ~State() { wipe_bytes(keystream, sizeof keystream); }
};

XChaChaSealer::XChaChaSealer(KeyView key, NonceView nonce) : state_(std::make_unique<State>(key, nonce)) {}
XChaChaSealer::XChaChaSealer(XChaChaSealer&&) noexcept = default;
XChaChaSealer& XChaChaSealer::operator=(XChaChaSealer&&) noexcept = default;
XChaChaSealer::~XChaChaSealer() = default;

bool XChaChaSealer::seal(std::span<const char> plaintext, std::span<char> out) {
  State& s = *state_;
  const std::size_t n = plaintext.size();
  constexpr std::uint64_t kMaxBytes = std::uint64_t{64} * std::numeric_limits<std::uint32_t>::max();
  if (s.spent || out.size() != n || n > kMaxBytes - s.sealed) {
    s.spent = true;
    return false;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  auto* to = uchars(out);
  std::size_t i = 0;
  for (; s.used < 64 && i < n; ++i) to[i] = in[i] ^ s.keystream[s.used++];
  if (const std::size_t whole = (n - i) / 64 * 64; whole != 0) {
    crypto_stream_chacha20_ietf_xor_ic(to + i, in + i, whole, s.keys.nonce, s.next_block, s.keys.subkey);
    s.next_block += static_cast<std::uint32_t>(whole / 64);
    i += whole;
  }
  if (i < n) {
    std::fill(std::begin(s.keystream), std::end(s.keystream), 0);
    crypto_stream_chacha20_ietf_xor_ic(s.keystream, s.keystream, 64, s.keys.nonce, s.next_block++, s.keys.subkey);
    for (s.used = 0; i < n; ++i) to[i] = in[i] ^ s.keystream[s.used++];
  }
  s.sealed += n;
  if (!s.poly.update(to, n)) s.spent = true;
  return !s.spent;
}

std::array<std::uint8_t, kTagSize> XChaChaSealer::finish() {
  State& s = *state_;
  unsigned char mac[kTagSize] = {};
  if (s.spent || !s.poly.pad(s.sealed) || !s.poly.finish(0, s.sealed, mac)) fatal("Poly1305 failed");
  s.spent = true;
  std::array<std::uint8_t, kTagSize> tag;
  std::copy(std::begin(mac), std::end(mac), tag.begin());
  return tag;
}

bool xchacha_decrypt(KeyView key, NonceView nonce, std::string_view aad, std::string_view sealed,
                     std::span<char> out) {
  ensure_sodium();
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) return false;
  const std::size_t n = out.size();
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(uchars(out), nullptr, uchars(sealed), n,
                                                             uchars(sealed) + n, uchars(aad), aad.size(),
                                                             nonce.data(), key.data()) == 0;
}

bool xchacha_decrypt_slice(KeyView key, NonceView nonce, std::string_view aad, std::string_view sealed,
                           std::size_t offset, std::span<char> out) {
  ensure_sodium();
  if (sealed.size() < kTagSize) return false;
  const std::size_t n = sealed.size() - kTagSize;
  if (offset > n || out.size() > n - offset) return false;
  if (n / 64 >= std::numeric_limits<std::uint32_t>::max()) return false;  // beyond the block counter
  const unsigned char* c = uchars(sealed);
  const IetfKeys keys(key, nonce);
  const unsigned char* const subkey = keys.subkey;
  const unsigned char* const ietf_nonce = keys.nonce;

  unsigned char mac[kTagSize];
  {
    Poly1305 poly(keys);
    const bool computed = poly.update(uchars(aad), aad.size()) && poly.pad(aad.size()) && poly.update(c, n) &&
                          poly.pad(n) && poly.finish(aad.size(), n, mac);
    if (!computed) return false;
  }
  if (crypto_verify_16(mac, c + n) != 0) return false;
  if (out.empty()) return true;

  std::size_t block = offset / 64, done = 0;
  if (const std::size_t skip = offset % 64; skip != 0) {
    // The slice starts inside a block: decrypt that block aside and keep its tail.
    unsigned char head[64];
    WipeOnExit wipe_head(head, sizeof head);
    const std::size_t available = std::min<std::size_t>(64, n - block * 64);
    crypto_stream_chacha20_ietf_xor_ic(head, c + block * 64, available, ietf_nonce,
                                       static_cast<std::uint32_t>(1 + block), subkey);
    done = std::min(out.size(), 64 - skip);
    std::copy(head + skip, head + skip + done, out.data());
    ++block;
  }
  if (done < out.size()) {
    crypto_stream_chacha20_ietf_xor_ic(uchars(out) + done, c + block * 64, out.size() - done, ietf_nonce,
                                       static_cast<std::uint32_t>(1 + block), subkey);
  }
  return true;
}

}  // namespace ferrolanth
