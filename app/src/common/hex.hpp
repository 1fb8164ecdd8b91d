// common/hex.hpp
// Lowercase hexadecimal encoding of byte strings (hashes, media tokens).
#pragma once

#include <string>
#include <string_view>

namespace ferrolanth {

// Two lowercase hexadecimal digits per byte, most significant nibble first.
inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace ferrolanth
