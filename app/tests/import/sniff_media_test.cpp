/*
 * Checks that sniff_bytes sorts content by its leading bytes into an image or a video with a MIME
 * type, or refuses it as UnsupportedType, and that sniff_media reads a file's start whatever its
 * name says. A table of byte strings pins the order and the boundaries of the checks: a signature
 * alone is enough, a cut signature fails, case matters, and an earlier BMP marker wins over a
 * later ftyp box. Read failures must come back as Io, and the French error texts and the kind
 * labels are checked through import_error_text and media_kind_text.
 */
#include "import/sniff_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using namespace std::string_literals;

// One table row: the label shown on failure, the input bytes, and either the expected kind and
// MIME type or, when empty, an expected UnsupportedType error.
struct SniffCase {
  const char* label;
  std::string bytes;
  std::optional<SniffResult> expected;  // none: UnsupportedType
};

// Short builders for expected results so each row fits on one line; kUnsupported marks the rows
// that must fail.
std::optional<SniffResult> photo(std::string_view mime) { return SniffResult{MediaKind::Image, mime}; }
std::optional<SniffResult> video(std::string_view mime) { return SniffResult{MediaKind::Video, mime}; }
constexpr std::nullopt_t kUnsupported = std::nullopt;

// A box header of 16 bytes: a four-byte size, "ftyp", the four-byte brand and four zero bytes; the
// "s" literals keep the embedded NULs that a plain C string would end at.
std::string ftyp(std::string brand) { return "\0\0\0\x18"s + "ftyp" + brand + "\0\0\0\0"s; }

// The rows probe edges: RIFF/WEBP needs all 12 bytes, so the 10-byte one fails; an ftyp box cut to
// 11 bytes fails; brands are case-sensitive, so "HEIC" ends as video/mp4 like isom and qt; and two
// matching JPEG bytes followed by a zero are not enough.
const SniffCase kCases[] = {
    {"empty", "", kUnsupported},
    {"one byte", "B", kUnsupported},
    {"two other bytes", "AB", kUnsupported},
    {"three other bytes", "\xFF\xD8\x00"s, kUnsupported},
    {"BM alone", "BM", photo("image/bmp")},
    {"FF D8 FF alone", "\xFF\xD8\xFF", photo("image/jpeg")},
    {"jpeg with more", "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01"s, photo("image/jpeg")},
    {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, photo("image/png")},
    {"png signature cut", "\x89PNG\r\n\x1A", kUnsupported},
    {"GIF87a", "GIF87a", photo("image/gif")},
    {"GIF89a with more", "GIF89a\x01\0\x01\0\0\0\0"s, photo("image/gif")},
    {"GIF88a", "GIF88a", kUnsupported},
    {"gif89a in lower case", "gif89a", kUnsupported},
    {"RIFF/WEBP at 10 bytes", "RIFF\x10\0\0\0WE"s, kUnsupported},
    {"RIFF/WEBP at 12 bytes", "RIFF\x10\0\0\0WEBP"s, photo("image/webp")},
    {"RIFF/AVI", "RIFF\x10\0\0\0AVI LIST"s, video("video/x-msvideo")},
    {"RIFF/WAVE", "RIFF\x10\0\0\0WAVEfmt "s, kUnsupported},
    {"EBML at 4 bytes", "\x1A\x45\xDF\xA3", video("video/webm")},
    {"EBML at 16 bytes", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81"s, video("video/webm")},
    {"ftyp isom", ftyp("isom"), video("video/mp4")},
    {"ftyp qt", ftyp("qt  "), video("video/mp4")},
    {"ftyp heic", ftyp("heic"), photo("image/heic")},
    {"ftyp HEIC upper case", ftyp("HEIC"), video("video/mp4")},
    {"ftyp heix", ftyp("heix"), photo("image/heic")},
    {"ftyp hevc", ftyp("hevc"), photo("image/heic")},
    {"ftyp mif1", ftyp("mif1"), photo("image/heif")},
    {"ftyp msf1", ftyp("msf1"), photo("image/heif")},
    {"ftyp avif", ftyp("avif"), photo("image/avif")},
    {"ftyp avis", ftyp("avis"), photo("image/avif")},
    {"ftyp at 11 bytes", ("\0\0\0\x18"s + "ftypavi"), kUnsupported},
    {"BM before ftyp", "BM\0\0ftypisom\0\0\0\0"s, photo("image/bmp")},
    {"mp4 without ftyp first", "\0\0\0\x08moov\0\0\0\0\0\0\0\0"s, kUnsupported},
    {"text", "hello, world!\n", kUnsupported},
};

// Each row runs under its label, so a failure names it; an ASSERT that fails returns from the
// test, so a wrong row stops the remaining rows before result is dereferenced or error() is called
// on a value.
TEST(SniffBytes, DecidesByTheFirstBytesInOrder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto result = sniff_bytes(c.bytes);
    if (c.expected) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), ImportError::UnsupportedType);
    }
  }
}

// A WEBP header followed by a thousand filler bytes still gives image/webp, so what lies beyond
// the first sixteen bytes does not change the result.
TEST(SniffBytes, LooksAtSixteenBytesOnly) {
  EXPECT_EQ(sniff_bytes("RIFF\x10\0\0\0WEBPVP8 "s + std::string(1000, 'x'))->mime, "image/webp");
}

// The file is named .mp4 but starts with the bytes the table calls JPEG, so an image/jpeg result
// shows that the extension is never consulted.
TEST(SniffMedia, ReadsTheFileIgnoringItsName) {
  test::TempDir dir;
  const auto path = dir / "holiday.mp4";
  std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(5000, 'j');
  const auto result = sniff_media(path);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (SniffResult{MediaKind::Image, "image/jpeg"}));
  EXPECT_EQ(media_kind_text(result->kind), "photo");
  EXPECT_EQ(media_kind_text(MediaKind::Video), "video");
}

// A missing file, a directory and a path with an embedded NUL must each fail as Io with the text
// "erreur disque".
TEST(SniffMedia, UnreadableSourcesAreDiskErrors) {
  test::TempDir dir;
  const auto unreadable = dir / "locked.jpg";
  std::ofstream(unreadable, std::ios::binary) << "\xFF\xD8\xFF";
  ::chmod(unreadable.c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads whatever the mode says

  // A NUL cuts the path short for the system, which would open the readable photo before it.
  const auto photo = dir / "photo.jpg";
  std::ofstream(photo, std::ios::binary) << "\xFF\xD8\xFF\xE0";
  // The NUL stays inside the path object; opening the part before it would sniff photo.jpg as a
  // JPEG, so an Io result shows the whole path is taken as given.
  const std::filesystem::path cut_by_nul = photo.string() + std::string(1, '\0') + "clip.mp4";

  for (const auto& path : {dir / "missing.jpg", dir.path(), cut_by_nul}) {
    SCOPED_TRACE(path.string());
    const auto result = sniff_media(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ImportError::Io);
    EXPECT_EQ(import_error_text(result.error()), "erreur disque");
  }
  // The mode-0 file is checked only for other users, since root reads it anyway and would get a
  // JPEG result.
  if (!root) {
    EXPECT_EQ(sniff_media(unreadable).error(), ImportError::Io);
  }
}

// Plain text under a .jpg name is refused on its content, with the French unsupported-type
// message.
TEST(SniffMedia, UnknownContentIsUnsupported) {
  test::TempDir dir;
  const auto path = dir / "notes.jpg";
  std::ofstream(path) << "just some text";
  const auto result = sniff_media(path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(import_error_text(result.error()), "type de fichier non pris en charge");
}

}  // namespace
}  // namespace ferrolanth
