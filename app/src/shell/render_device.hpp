// shell/render_device.hpp
// Whether the machine offers the web view a graphics device to draw with. Without one, WebKit's
// GPU painting runs on a software emulation of OpenGL (Mesa's llvmpipe), which keeps the emulated
// device's textures and caches in the web process's own memory: some 100 MB more than WebKit's
// CPU painting once a large grid has been browsed, and compositing every frame on that emulation
// costs whole cores while anything moves on the page (the unlock screen's ring). The window then
// asks for CPU painting without compositing: a frame redraws only what changed.
#pragma once

#include <filesystem>

namespace ferrolanth {

// True when `dri_dir` holds a render node ("renderD*") that this process may open for reading and
// writing, as Mesa's hardware drivers do. A missing or unreadable directory gives false.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// The environment variable by which WebKit's web process paints with Skia on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// The one by which it draws the page into one picture instead of compositing layers with OpenGL.
inline constexpr const char* kNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

}  // namespace ferrolanth
