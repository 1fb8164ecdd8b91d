// lib/usb_watcher.hpp
// The USB watcher: every unlock starts a detached thread that, every 1.5 s, checks that the vault
// is still unlocked with the same key folder and that the key file can still be read, and locks
// the vault (audit event "usb_removed") when it cannot.
#pragma once

#include <filesystem>
#include <string>

#include "lib/app_handle.hpp"

namespace ferrolanth {

// Whether two folder texts name the same path component by component: repeated separators, a
// trailing separator and "." components after the first are not components, so "/k/usb/" and
// "/k//usb/." are the same folder as "/k/usb". Nothing is resolved on disk.
[[nodiscard]] bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ferrolanth
