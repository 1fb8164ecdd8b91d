// db/atomic_file.hpp
// Replacing a file's whole content so that a failure or a crash at any moment leaves either the
// previous content or the new one under the file's name, never a part of either: the bytes go to
// a temporary file beside it, which is flushed to disk, renamed over the file, and then the folder
// is flushed so that the rename itself is durable.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/posix_file.hpp"

namespace ferrolanth {

// The operating system's message for an errno value, e.g. "No space left on device".
std::string os_error_message(int error);

// Writes `bytes` to `temp` (whatever has that name first removed, then created anew with mode 0600),
// flushes it, renames it over `target` and flushes the folder of `target`; `temp` must lie in that
// folder.
// On failure the temporary file is removed (as far as possible), `target` is untouched, and the
// answer is the operating system's message for the first error.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp,
                                                            std::string_view bytes, FileOps& ops = system_file_ops());

// Reserves `capacity` bytes in `buffer` and asks the kernel to back the large ones with huge pages:
// touching tens of MB of fresh 4 KiB pages costs far more than filling them. Only a hint.
void reserve_buffer(std::string& buffer, std::size_t capacity);

// The whole content of the regular file at `path`, read up to the size it had when opened and no
// further, or the operating system's message. Anything but a regular file is refused at once, by
// open_regular_file: "Is a directory" for a folder, "Invalid argument" for a FIFO, a device or a
// socket.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace ferrolanth
