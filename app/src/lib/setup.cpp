/*
 * Finds the ffmpeg program: the executable's path, read through /proc/self/exe, gives a resource
 * directory, and binaries/ffmpeg inside it is tried before the bare name "ffmpeg".
 */
#include "lib/setup.hpp"

#include <sys/stat.h>

#include <memory>
#include <system_error>

namespace ferrolanth {

namespace fs = std::filesystem;

fs::path installed_library_from_bin() { return FERROLANTH_LIBRARY_FROM_BIN; }

fs::path resource_dir_for(const fs::path& exe, std::string_view package_name, const fs::path& library_from_bin) {
  fs::path dir = exe.parent_path();
  // Only an executable whose own folder is named "bin" counts as installed: /usr/bin/app with
  // "../lib" becomes /usr/lib/<package_name>, while build/app keeps build.
  if (dir.filename() == "bin") return (dir / library_from_bin / fs::path(package_name)).lexically_normal();
  return dir;
}

std::optional<fs::path> current_resource_dir(std::string_view package_name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // A failed or empty read leaves no resource directory, and resolve_ffmpeg_path then uses the
  // bare name.
  if (ec || exe.empty()) return std::nullopt;
  return resource_dir_for(exe, package_name);
}

FfmpegPath resolve_ffmpeg_path(const std::optional<fs::path>& resource_dir) {
  if (resource_dir) {
    fs::path candidate = *resource_dir / "binaries" / "ffmpeg";
    struct stat st;
    // stat(2) follows links; any entry whose metadata can be read counts, a folder too.
    if (::stat(candidate.c_str(), &st) == 0) return FfmpegPath{std::move(candidate)};
  }
  return FfmpegPath{"ffmpeg"};
}

void setup_ffmpeg_path(AppHandle& app, const std::optional<fs::path>& resource_dir) {
  (void)app.state().manage(std::make_shared<FfmpegPath>(resolve_ffmpeg_path(resource_dir)));
}

}  // namespace ferrolanth
