// support/invoke.hpp
// Drives the dispatcher as the page would: one command name and one JSON text of arguments, and
// the outcome that the responder received.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace ferrolanth::test {

struct CallResult {
  bool handled = false;                 // what invoke_handler returned
  std::optional<CommandOutcome> outcome;  // what the responder received, if anything

  bool ok() const { return outcome && outcome->has_value(); }
  // The JSON text of the value, or "" when the call failed or was not answered.
  std::string value() const { return ok() ? **outcome : std::string(); }
  // The error text, or "" when the call succeeded or was not answered.
  std::string error() const { return outcome && !outcome->has_value() ? outcome->error() : std::string(); }
};

inline CallResult invoke(AppHandle& app, std::string_view command, std::string_view payload = "{}") {
  CallResult result;
  Invocation invocation{std::string(command), std::string(payload),
                        Responder([&result](CommandOutcome outcome) { result.outcome = std::move(outcome); })};
  result.handled = invoke_handler(app, std::move(invocation));
  return result;
}

}  // namespace ferrolanth::test
