#include "import/sniff_media.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/posix_file.hpp"

namespace ferrolanth {

std::string_view import_error_text(ImportError error) {
  switch (error) {
    case ImportError::UnsupportedType:
      return "type de fichier non pris en charge";
    case ImportError::Io:
      return "erreur disque";
  }
  return "erreur disque";
}

std::string_view media_kind_text(MediaKind kind) { return kind == MediaKind::Image ? "photo" : "video"; }

namespace {

constexpr std::string_view kJpegMagic = "\xFF\xD8\xFF";
constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1A\n";
constexpr std::string_view kEbmlMagic = "\x1A\x45\xDF\xA3";

SniffResult image(std::string_view mime) { return {MediaKind::Image, mime}; }
SniffResult video(std::string_view mime) { return {MediaKind::Video, mime}; }

// The brand of an ISO base media file ("ftyp" box) tells still images from videos.
SniffResult from_ftyp_brand(std::string_view brand) {
  if (brand == "avif" || brand == "avis") return image("image/avif");
  if (brand == "heic" || brand == "heim" || brand == "heis" || brand == "heix" || brand == "hevc" ||
      brand == "hevx")
    return image("image/heic");
  if (brand == "mif1" || brand == "msf1") return image("image/heif");
  return video("video/mp4");
}

}  // namespace

std::expected<SniffResult, ImportError> sniff_bytes(std::string_view header) {
  const std::string_view b = header.substr(0, 16);
  if (b.starts_with(kJpegMagic)) return image("image/jpeg");
  if (b.starts_with(kPngMagic)) return image("image/png");
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return image("image/gif");

  // The WebP, AVI and "ftyp" tests need 12 bytes; with fewer only the two short signatures remain.
  if (b.size() < 12) {
    if (b.starts_with("BM")) return image("image/bmp");
    if (b.starts_with(kEbmlMagic)) return video("video/webm");
    return std::unexpected(ImportError::UnsupportedType);
  }
  if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return image("image/webp");
  if (b.starts_with("BM")) return image("image/bmp");
  if (b.substr(4, 4) == "ftyp") return from_ftyp_brand(b.substr(8, 4));
  if (b.starts_with(kEbmlMagic)) return video("video/webm");
  if (b.starts_with("RIFF") && b.substr(8, 4) == "AVI ") return video("video/x-msvideo");
  return std::unexpected(ImportError::UnsupportedType);
}

std::expected<SniffResult, ImportError> sniff_media(const std::filesystem::path& path) {
  // The system would read the path only up to a NUL and open another file than the one named.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(ImportError::Io);
  // O_NONBLOCK keeps a FIFO or a device from holding the main thread; regular files ignore it.
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(ImportError::Io);
  std::array<char, 16> buffer{};
  ssize_t n;
  do {
    n = ::read(fd->get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  *fd = UniqueFd();  // closed before the result is worked out
  if (n < 0) return std::unexpected(ImportError::Io);
  return sniff_bytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace ferrolanth
