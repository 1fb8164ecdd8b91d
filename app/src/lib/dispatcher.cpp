#include "lib/dispatcher.hpp"

namespace ferrolanth {

// Placeholder until the command bodies exist: every name is unknown.
bool invoke_handler(AppHandle&, Invocation) { return false; }

}  // namespace ferrolanth
