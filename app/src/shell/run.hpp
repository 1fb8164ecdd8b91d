// shell/run.hpp
// The assembly of the application and its start-up.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/context.hpp"

namespace ferrolanth {

// Assembles the application on the framework (plugins, managed state, setup hook, the `media`
// scheme, the command handler), builds the generated context on its own thread and runs the
// application until its window closes, which ends the process with code 0. Fatal errors (the
// context thread cannot start, the context cannot be built, the application cannot run) write one
// line to standard error and end the process with code 101.
void run();

// Runs `build` on a new thread with an 8 MiB stack named "gen-app-context" and waits for it. A
// thread that cannot be started is fatal ("unable to create thread with 8MiB stack: " and the
// system's error); a failed build, or one that throws, is fatal with a fixed message.
AppContext build_context_on_thread(const std::function<std::expected<AppContext, std::string>()>& build);

}  // namespace ferrolanth
