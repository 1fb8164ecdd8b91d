// common/core_dumps.hpp
// Keeps a process's memory out of core files and away from debuggers of the same user. An open
// vault's process holds the master key, the password while it is checked and decrypted media; a
// crash (a failed assertion, a decoder fed a crafted file) would otherwise write them to a core
// file, or hand them to systemd-coredump or apport without the user asking.
#pragma once

namespace ferrolanth {

// When set (to anything), forbid_core_dumps leaves the process as it was, so that a test can attach
// a debugger or read the process's memory figures as a normal user. Only tests set it.
inline constexpr const char* kKeepDebuggableVariable = "FERROLANTH_TEST_KEEP_DEBUGGABLE";

// Sets the core size limit to 0, soft and hard, so that neither this process nor the children it
// starts afterwards (WebKit's web and network processes inherit it) can raise it again, and marks
// the process not dumpable: no core is written, even through a core pipe, and no process of the
// same user may ptrace it or read its memory. Call it first thing, before any secret exists; it
// holds for the process's life (an exec of another program resets the second half only).
// Does nothing when kKeepDebuggableVariable is set. Failures are ignored: there is nothing better
// to do than go on, and neither call fails for an unprivileged process lowering its own limits.
void forbid_core_dumps() noexcept;

}  // namespace ferrolanth
