// shell/web_sandbox.hpp
// WebKit's sandbox for the window's web processes (bubblewrap), which also keeps the player's
// buffer off the disk: WebKit's GStreamer player writes what it plays to an unlinked file under
// "/var/tmp/WebKit-Media-XXXXXX", whatever TMPDIR says, and inside the sandbox /var/tmp is the
// sandbox's own /tmp, a memory file system. Outside it, that file lies on the disk and the
// decrypted media stays in its free blocks.
#pragma once

#include <filesystem>
#include <optional>

typedef struct _WebKitWebContext WebKitWebContext;

namespace ferrolanth {

// Whether WebKit's sandbox can run here: bubblewrap and xdg-dbus-proxy are installed where WebKit
// looks for them, and a bubblewrap sandbox of the kind WebKit makes (new user and PID namespaces)
// starts. A machine without user namespaces answers false. Starts one short process.
bool web_sandbox_available();

// Turns the sandbox on for `context` (before its first web process) when it is available, with the
// extension folder, and the GStreamer registry that GST_REGISTRY names, readable inside; answers
// whether it is on.
bool enable_web_sandbox(WebKitWebContext* context, const std::optional<std::filesystem::path>& extension_dir);

}  // namespace ferrolanth
