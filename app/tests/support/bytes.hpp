// tests/support/bytes.hpp
// Small helpers for tests that handle byte strings: hexadecimal literals, key values and flips.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/key_bytes.hpp"

namespace ferrolanth::test {

// Bytes from hexadecimal text; white space is skipped so long vectors can be wrapped.
inline std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
  };
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<char>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

// A 32-byte key from 32 bytes of text.
inline Key32 key_from(std::string_view bytes) {
  if (bytes.size() != kKeySize) throw std::invalid_argument("a key is 32 bytes");
  Key32 key{};
  for (std::size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<std::uint8_t>(bytes[i]);
  return key;
}

// A key whose bytes are start, start + 1, ... (mod 256).
inline Key32 counting_key(std::uint8_t start = 0) {
  Key32 key{};
  for (std::size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

inline std::string_view as_chars(const Key32& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// `bytes` with bit `bit` (0 = lowest bit of byte 0) inverted.
inline std::string flip_bit(std::string bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
  return bytes;
}

}  // namespace ferrolanth::test

namespace ferrolanth::test {

// `n` bytes of a deterministic pattern that does not repeat within a chunk (xorshift), so that a
// range taken from the wrong offset cannot match by accident.
inline std::string pattern_bytes(std::size_t n, std::uint64_t seed = 1) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace ferrolanth::test
