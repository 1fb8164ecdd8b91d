// shell/render_device.cpp
#include "shell/render_device.hpp"

#include <unistd.h>

#include <system_error>

namespace ferrolanth {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // The error_code overloads never throw. A missing or unreadable directory, or a failed step,
  // ends the loop and gives false.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    if (access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace ferrolanth
