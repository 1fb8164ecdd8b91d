// shell/main_loop.hpp
// Work handed to the GTK thread from any thread.
#pragma once

#include <functional>

namespace ferrolanth {

// Runs `work` on the GTK thread, from the default main context's loop: always later, never inline,
// whichever thread posts (g_main_context_invoke would run it on a caller that can acquire the
// context, as any thread can once the loop has ended). Work runs in the order it was posted; work
// posted after the loop ended never runs, and is never destroyed either. Thread-safe.
void post_to_main_loop(std::move_only_function<void()> work);

}  // namespace ferrolanth
