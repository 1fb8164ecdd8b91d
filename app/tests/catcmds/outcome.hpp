// catcmds/outcome.hpp
// Reading command outcomes in assertions.
#pragma once

#include <expected>
#include <string>

namespace ferrolanth::test {

// The error text, or "(ok)" when the command succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
  return outcome ? std::string("(ok)") : outcome.error();
}

// The value, failing the test with the error text when there is none.
template <class T>
T value_of(std::expected<T, std::string> outcome) {
  if (!outcome) {
    ADD_FAILURE() << "command failed: " << outcome.error();
    return T{};
  }
  return std::move(*outcome);
}

}  // namespace ferrolanth::test
