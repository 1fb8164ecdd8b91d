// vault/vault_header.hpp
// VaultHeader, the plain JSON content of "vault.header": the Argon2id costs and salts, the HKDF
// salt and the wrapped master key. It holds no secret in clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ferrolanth {

inline constexpr std::string_view kVaultHeaderName = "vault.header";
// Where the header is written before it takes its name.
inline constexpr std::string_view kVaultHeaderTempName = "vault.header.tmp";

// Larger "vault.header" files are corrupt without being parsed.
inline constexpr std::size_t kMaxVaultHeaderSize = 64 * 1024;

// The nine fields in file order. Byte strings are raw bytes; no length is checked here (the key
// derivation refuses an argon2_salt under 8 bytes and an mk_nonce that is not 24 bytes).
struct VaultHeader {
  std::uint32_t version = 1;
  std::string argon2_salt;
  std::uint32_t argon2_m_cost = 0;
  std::uint32_t argon2_t_cost = 0;
  std::uint32_t argon2_p_cost = 0;
  std::string hkdf_salt;
  std::string mk_nonce;
  std::string wrapped_mk;
  std::uint64_t created_at = 0;

  friend bool operator==(const VaultHeader&, const VaultHeader&) = default;
};

// The header as written: one compact JSON object, keys in field order, byte strings as arrays of
// decimal byte values, no white space and no final line break.
[[nodiscard]] std::string vault_header_json(const VaultHeader& header);

// Parses a header as read: one JSON object (each of the nine keys exactly once, other keys
// ignored) or a nine-element array in field order, surrounded by JSON white space at most; no
// byte-order mark; unsigned fields as integers without fraction or exponent within their range;
// byte strings as arrays of integers 0 to 255. On failure gives the JSON reader's message.
[[nodiscard]] std::expected<VaultHeader, std::string> parse_vault_header(std::string_view text);

}  // namespace ferrolanth
