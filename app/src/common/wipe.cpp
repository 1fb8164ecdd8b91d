#include "common/wipe.hpp"

#include <string.h>

namespace ferrolanth {

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void wipe_string(std::string& s) noexcept {
  // Growing to the capacity never reallocates, and makes the bytes past the size part of the string.
  s.resize(s.capacity());
  wipe_bytes(s.data(), s.size());
  s.clear();
}

}  // namespace ferrolanth
