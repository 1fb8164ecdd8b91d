// lib/command_result.hpp
// What a command body answers: its value, or the error text that the page receives unchanged.
#pragma once

#include <expected>
#include <string>

namespace ferrolanth {

template <class T>
using CommandResult = std::expected<T, std::string>;

// A value already written as JSON text by the program's JSON writer, answered as it stands.
struct JsonText {
  std::string text;
};

// "coffre verrouillé": the answer whenever a needed part of the unlocked state is absent.
inline constexpr const char* kVaultLocked = "coffre verrouillé";

}  // namespace ferrolanth
