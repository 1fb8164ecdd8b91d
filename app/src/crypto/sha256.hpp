// crypto/sha256.hpp
// Streaming SHA-256 through OpenSSL's EVP interface, which picks the SHA-NI code on processors
// that have it (the import hashes every byte of a media, so this is on its hot path).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ferrolanth {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One hash computation: update() any number of times, then finish() once. Not thread-safe;
// movable, not copyable. OpenSSL failing to hash (never on a working installation) is fatal.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view data);

  // The digest of everything fed so far; the object must not be used afterwards.
  [[nodiscard]] Sha256Digest finish();

  // finish() as 64 lowercase hexadecimal characters.
  [[nodiscard]] std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The SHA-256 of `data` as 64 lowercase hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace ferrolanth
