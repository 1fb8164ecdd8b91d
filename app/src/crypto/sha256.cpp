/*
 * Hashes with SHA-256 through OpenSSL's EVP interface: each Sha256 owns one digest context,
 * started against one process-wide fetched implementation, fed by update and closed by finish.
 * sha256_hex chains the three for a single buffer. Every OpenSSL failure is fatal instead of
 * returned.
 */
#include "crypto/sha256.hpp"

#include <openssl/evp.h>

#include "common/fatal.hpp"
#include "common/hex.hpp"
#include "crypto/primitives.hpp"

namespace ferrolanth {
namespace {

// The implementation is fetched once: an implicit fetch on every EVP_DigestInit_ex would cost
// more than hashing a small input.
const EVP_MD* sha256_md() {
  // The comma operator runs ensure_openssl before the fetch; the static is initialised once, even
  // when threads race.
  static EVP_MD* const md = (ensure_openssl(), EVP_MD_fetch(nullptr, "SHA256", nullptr));
  // Checked on every call, so a failed fetch stays fatal at each use.
  if (md == nullptr) fatal("OpenSSL has no SHA-256");
  return md;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_((ensure_openssl(), EVP_MD_CTX_new())) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr) != 1) fatal("SHA-256 could not start");
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) fatal("SHA-256 failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  // The length check rejects a digest that is not exactly 32 bytes.
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1 || len != digest.size()) fatal("SHA-256 failed");
  return digest;
}

std::string Sha256::finish_hex() {
  const Sha256Digest digest = finish();
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish_hex();
}

}  // namespace ferrolanth
