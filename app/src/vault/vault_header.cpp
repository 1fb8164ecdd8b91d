/*
 * Converts a VaultHeader to and from the JSON text of "vault.header". Writing goes through
 * json::ObjectWriter, one call per field. Reading goes through json::read with a record that names
 * the same nine keys in the same order. The writer and the record must stay in step: a field added
 * to only one of them would be either left out of the file or required by the reader but never
 * written.
 */
#include "vault/vault_header.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ferrolanth {
namespace {

// The reader's description of the header: each key is bound to its member. The cost fields are
// read as u32, so a larger value fails to parse, even though the writer widens them to u64 when
// writing.
inline constexpr auto kVaultHeaderRecord = json::record<VaultHeader>(
    "VaultHeader", json::u32<&VaultHeader::version>("version"), json::bytes<&VaultHeader::argon2_salt>("argon2_salt"),
    json::u32<&VaultHeader::argon2_m_cost>("argon2_m_cost"), json::u32<&VaultHeader::argon2_t_cost>("argon2_t_cost"),
    json::u32<&VaultHeader::argon2_p_cost>("argon2_p_cost"), json::bytes<&VaultHeader::hkdf_salt>("hkdf_salt"),
    json::bytes<&VaultHeader::mk_nonce>("mk_nonce"), json::bytes<&VaultHeader::wrapped_mk>("wrapped_mk"),
    json::u64<&VaultHeader::created_at>("created_at"));

}  // namespace

// Keys are written in the record's order, so a written header parses back to an equal VaultHeader.
std::string vault_header_json(const VaultHeader& h) {
  std::string out;
  json::ObjectWriter w(out);
  w.u64("version", h.version)
      .bytes("argon2_salt", h.argon2_salt)
      .u64("argon2_m_cost", h.argon2_m_cost)
      .u64("argon2_t_cost", h.argon2_t_cost)
      .u64("argon2_p_cost", h.argon2_p_cost)
      .bytes("hkdf_salt", h.hkdf_salt)
      .bytes("mk_nonce", h.mk_nonce)
      .bytes("wrapped_mk", h.wrapped_mk)
      .u64("created_at", h.created_at);
  // The object is finished by close(), and only then is `out` returned.
  w.close();
  return out;
}

// On failure, only the reader's message text is passed on to the caller.
std::expected<VaultHeader, std::string> parse_vault_header(std::string_view text) {
  auto header = json::read(text, kVaultHeaderRecord);
  if (!header) return std::unexpected(std::move(header.error().message));
  return std::move(*header);
}

}  // namespace ferrolanth
