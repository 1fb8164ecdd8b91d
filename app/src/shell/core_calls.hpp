// shell/core_calls.hpp
// The framework's own calls, which need no plugin: "plugin:app|name", "|version", "|identifier",
// and "plugin:event|listen", "|unlisten", which keep the page's event listeners.
#pragma once

#include <string>

#include "shell/answer_delivery.hpp"
#include "shell/capability.hpp"
#include "shell/context.hpp"
#include "shell/ipc_protocol.hpp"

namespace ferrolanth {

// Whether `call` is one of the framework's own ("app" or "event").
bool is_core_call(const PluginCommand& call);

// Answers the core call `call` (capability already checked) with `payload`, its raw JSON
// arguments, through `pending`: the context's texts for "app", the listener id for "listen" and
// null for "unlisten", after changing `listeners`. Arguments that are not as expected answer the
// framework's invalid-arguments text; an unknown command of either, not-found. GTK thread.
void answer_core_call(const PluginCommand& call, const std::string& payload, const AppContext& context,
                      EventListeners& listeners, PendingReply& pending);

// Event names as the framework accepts them: letters, digits and - / : _.
bool is_event_name(std::string_view name);

}  // namespace ferrolanth
