// crypto/key_bytes.hpp
// KeyBytes: a 32-byte key held by value that overwrites itself with zeros whenever it is destroyed
// or its value is replaced. Key32: a 32-byte value (key-encryption keys, data keys) that also
// overwrites itself when destroyed, with the interface of std::array.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/wipe.hpp"

namespace ferrolanth {

inline constexpr std::size_t kKeySize = 32;

// A 32-byte key value, used like std::array (brace initialisation, indexing, comparison), whose
// bytes are overwritten with zeros when it is destroyed: a derived key kept for one request or
// one save leaves no copy behind. Assigning over it replaces every byte.
struct Key32 : std::array<std::uint8_t, kKeySize> {
  ~Key32() { wipe_bytes(data(), size()); }
};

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

// Whether two keys hold the same bytes, compared in constant time.
[[nodiscard]] bool same_key(KeyView a, KeyView b) noexcept;

}  // namespace ferrolanth
