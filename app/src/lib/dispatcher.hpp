// lib/dispatcher.hpp
// The command dispatcher: recognises the 24 command names, converts each command's JSON arguments,
// runs the body on the calling thread and answers through the invocation's responder.
#pragma once

#include "lib/app_handle.hpp"
#include "lib/invocation.hpp"

namespace ferrolanth {

// True for each of the 24 names, once the call has been answered (value, conversion error or the
// body's error text). A value is always JSON text written by json/writer (the shell passes it on
// without reading it again). False for any other name: the invocation is released unanswered and the
// framework answers its own not-found error. Runs on the main thread, one call at a time. The
// password of vault_init and vault_unlock is wiped from the invocation's payload and from every
// copy the conversion made before the call is answered, whatever the outcome.
bool invoke_handler(AppHandle& app, Invocation invocation);

}  // namespace ferrolanth
