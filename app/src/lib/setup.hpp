// lib/setup.hpp
// Where the program takes the ffmpeg program from, decided once by the setup hook on the GTK thread
// before the command lanes start, so before any command runs. Only import_media receives it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"  // FfmpegPath

namespace ferrolanth {

// The path from the install's "bin" folder to its library folder, as the build was configured to
// install (for example "../lib/x86_64-linux-gnu" with the prefix /usr on Debian, "../lib" with
// /usr/local): the install puts the resources in "<library folder>/<package_name>".
std::filesystem::path installed_library_from_bin();

// The application's resource directory for the executable at `exe` (an absolute path). A program
// installed into a "bin" folder keeps its resources in "<package_name>" of the library folder that
// `library_from_bin` leads to from there; a build keeps them beside the executable.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe, std::string_view package_name,
                                       const std::filesystem::path& library_from_bin = installed_library_from_bin());

// The resource directory of the running executable (found through /proc/self/exe), or none when the
// executable's path cannot be read.
std::optional<std::filesystem::path> current_resource_dir(std::string_view package_name);

// "binaries/ffmpeg" joined to `resource_dir` when the metadata of that entry can be read (following
// a link; a folder counts), else the bare name "ffmpeg". Without a resource directory: "ffmpeg".
// Nothing is reported either way.
FfmpegPath resolve_ffmpeg_path(const std::optional<std::filesystem::path>& resource_dir);

// The setup hook: manages resolve_ffmpeg_path(resource_dir) as the FfmpegPath of `app`. A value
// already managed stays (the outcome of the registration is not looked at). Always succeeds.
void setup_ffmpeg_path(AppHandle& app, const std::optional<std::filesystem::path>& resource_dir);

}  // namespace ferrolanth
