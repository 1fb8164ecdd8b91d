// db/atomic_file.hpp
// Replacing a file's whole content so that a failure or a crash at any moment leaves either the
// previous content or the new one under the file's name, never a part of either: the bytes go to
// a temporary file beside it, which is flushed to disk, renamed over the file, and then the folder
// is flushed so that the rename itself is durable.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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

// Where the content of a replacement goes as it is made: each write appends `bytes`, or gives the
// operating system's message.
class FileSink {
 public:
  virtual ~FileSink() = default;
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

// The same replacement with the content made by `produce` while the temporary file is open: it
// writes it into the sink it is handed. Its failure (its own text or the sink's) is the answer,
// and leaves `target` untouched as any other.
[[nodiscard]] std::expected<void, std::string> replace_file_with(
    const std::filesystem::path& target, const std::filesystem::path& temp,
    const std::function<std::expected<void, std::string>(FileSink&)>& produce, FileOps& ops = system_file_ops());

// Reserves `capacity` bytes in `buffer` and asks the kernel to back the large ones with huge pages:
// touching tens of MB of fresh 4 KiB pages costs far more than filling them. Only a hint.
void reserve_buffer(std::string& buffer, std::size_t capacity);

// The whole content of the regular file at `path`, read up to the size it had when opened and no
// further, or the operating system's message. Anything but a regular file is refused at once, by
// open_regular_file: "Is a directory" for a folder, "Invalid argument" for a FIFO, a device or a
// socket.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace ferrolanth
