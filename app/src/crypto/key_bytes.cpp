/*
 * Holds a key in a fixed array that is zeroed with sodium_memzero both when it is destroyed and
 * before an assignment overwrites it. same_key compares bytes through sodium_memcmp, whose running
 * time does not depend on where the keys differ.
 */
#include "crypto/key_bytes.hpp"

#include <sodium.h>

#include <algorithm>

namespace ferrolanth {

KeyBytes::KeyBytes() noexcept : bytes_{} {}

KeyBytes::KeyBytes(KeyView bytes) noexcept { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

// A new object holds no earlier value, so the bytes are copied without a wipe.
KeyBytes::KeyBytes(const KeyBytes& other) noexcept : bytes_(other.bytes_) {}

KeyBytes& KeyBytes::operator=(const KeyBytes& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

KeyBytes::~KeyBytes() { wipe(); }

bool same_key(KeyView a, KeyView b) noexcept { return sodium_memcmp(a.data(), b.data(), kKeySize) == 0; }

void KeyBytes::wipe() noexcept { sodium_memzero(bytes_.data(), bytes_.size()); }

void wipe_key(KeyBytes& key) noexcept { key.wipe(); }

}  // namespace ferrolanth
