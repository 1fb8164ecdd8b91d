// lib/dispatcher.hpp
// The command dispatcher: recognises the 24 command names, converts each command's JSON arguments,
// runs the body on the calling thread and answers through the invocation's responder.
#pragma once

#include <optional>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/invocation.hpp"

namespace ferrolanth {

// True for each of the 24 names, once the call has been answered (value, conversion error or the
// body's error text). A value is always JSON text written by json/writer (the shell passes it on
// without reading it again). False for any other name: the invocation is released unanswered and the
// framework answers its own not-found error. The framework calls it on the thread of the command's
// lane (command_lane): every command but vault_lock on the back-end thread, one call at a time in
// the order the page sent them, and vault_lock on the lock lane, beside whatever command runs. The
// bodies may therefore meet a lock between two of their steps, from the page as from the USB
// watcher. The password of vault_init and vault_unlock is wiped from the invocation's payload and
// from every copy the conversion made before the call is answered, whatever the outcome.
bool invoke_handler(AppHandle& app, Invocation invocation);

// The lane of a command name (byte for byte, as invoke_handler matches it): CommandLane::Lock for
// vault_lock, CommandLane::BackEnd for the 23 others, none for a name that is not a command.
[[nodiscard]] std::optional<CommandLane> command_lane(std::string_view name);

}  // namespace ferrolanth
