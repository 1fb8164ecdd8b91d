// common/wipe.hpp
// Overwriting secrets before their memory is given back: a password, a key, decrypted catalogue
// text. The writes are ones that the optimiser may not remove as dead stores.
#pragma once

#include <cstddef>
#include <string>

namespace ferrolanth {

// Overwrites `size` bytes at `data` with zeros.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Overwrites every byte that `s` owns, up to its capacity (a string that was cleared or shortened
// still holds its earlier bytes there), then empties it. Its storage stays allocated.
void wipe_string(std::string& s) noexcept;

// Wipes a buffer, or a string's content as it is then, when the scope ends, on every path: enough
// for a string that was only ever appended to (use wipe_string for one that was cleared or
// shortened). A large string's unused reserved pages are left untouched. The buffer or string must
// outlive the guard.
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
