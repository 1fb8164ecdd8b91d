#include "db/atomic_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/durable_file.hpp"
#include "common/posix_file.hpp"

namespace ferrolanth {
namespace {

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error_message(errno)); }

}  // namespace

std::string os_error_message(int error) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not be in buf.
  return ::strerror_r(error, buf, sizeof buf);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                              std::string_view bytes, FileOps& ops) {
  auto written = [&]() -> std::expected<void, std::string> {
    // Whatever has the temporary name (a file a crash left, or a FIFO or a link put there) is
    // removed, and the file is made anew: writing through a link or into a FIFO would either
    // wait for a reader or rename the link itself over the target.
    ops.unlink(temp.c_str());
    auto file = open_through(ops, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return std::unexpected(os_error_message(file.error()));
    if (auto put = write_all(file->get(), bytes, ops); !put) return std::unexpected(os_error_message(put.error()));
    if (auto finished = finish_file(*file); !finished) return std::unexpected(os_error_message(finished.error()));
    return {};
  }();
  if (written && ops.rename(temp.c_str(), target.c_str()) != 0) written = last_os_error();
  if (!written) {
    const int saved = errno;
    ops.unlink(temp.c_str());
    errno = saved;
    return written;
  }
  // The rename has happened; flushing the folder makes it survive a power cut, and a folder that
  // cannot be opened for that flush is as much a failure as the flush itself.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (auto flushed = flush_folder(ops, folder); !flushed) return std::unexpected(os_error_message(flushed.error()));
  return {};
}

void reserve_buffer(std::string& buffer, std::size_t capacity) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  buffer.reserve(capacity);
  if (buffer.capacity() < 4 * kHugePage) return;
  // Only whole huge pages inside the allocation: the advice never reaches beyond it.
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + buffer.capacity()) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(os_error_message(file.error()));
  if (file->size > static_cast<std::uint64_t>(PTRDIFF_MAX)) return std::unexpected(os_error_message(EFBIG));
  // Exactly the size the file had when opened, into storage that is not zeroed first; a file that
  // shrank meanwhile gives what it still holds, one that grew is not read past that size.
  const auto size = static_cast<std::size_t>(file->size);
  std::string content;
  reserve_buffer(content, size);
  int error = 0;
  content.resize_and_overwrite(size, [&](char* data, std::size_t) -> std::size_t {
    auto n = read_full(file->fd.get(), data, size);
    if (n) return *n;
    error = n.error();
    return 0;
  });
  if (error != 0) return std::unexpected(os_error_message(error));
  return content;
}

}  // namespace ferrolanth
