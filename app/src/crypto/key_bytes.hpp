// crypto/key_bytes.hpp
// KeyBytes: a 32-byte key held by value that overwrites itself with zeros whenever it is destroyed
// or its value is replaced. Key32: a plain 32-byte value (key-encryption keys, data keys).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ferrolanth {

inline constexpr std::size_t kKeySize = 32;

// A plain 32-byte key value; nothing wipes it.
using Key32 = std::array<std::uint8_t, kKeySize>;

// A read-only view of 32 key bytes: both KeyBytes and Key32 convert to it.
using KeyView = std::span<const std::uint8_t, kKeySize>;

// Not thread-safe; each owner guards its own (AppState keeps its master key behind a mutex).
class KeyBytes {
 public:
  KeyBytes() noexcept;  // 32 zero bytes
  explicit KeyBytes(KeyView bytes) noexcept;
  KeyBytes(const KeyBytes& other) noexcept;
  KeyBytes& operator=(const KeyBytes& other) noexcept;  // wipes the old value first
  ~KeyBytes();

  KeyView view() const noexcept { return KeyView(bytes_); }
  operator KeyView() const noexcept { return view(); }  // NOLINT: a key is passed by reference
  std::uint8_t* data() noexcept { return bytes_.data(); }

  // Overwrites the 32 bytes with zeros through writes the optimiser may not remove.
  void wipe() noexcept;

 private:
  std::array<std::uint8_t, kKeySize> bytes_;
};

// The wipe that destroying or replacing a KeyBytes performs.
void wipe_key(KeyBytes& key) noexcept;

// Overwrites any buffer with zeros through writes the optimiser may not remove.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Wipes a buffer, or a string's bytes as they are at that moment, when the scope ends, on every
// path. The buffer or string must outlive the guard.
class WipeOnExit {
 public:
  WipeOnExit(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  explicit WipeOnExit(std::string& s) noexcept : string_(&s) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (string_ != nullptr) wipe_bytes(string_->data(), string_->size());
    else wipe_bytes(data_, size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string* string_ = nullptr;
};

}  // namespace ferrolanth
