// ferrolanth-thumbnail SOURCE OUTPUT: the thumbnail that an import makes of the photo file SOURCE,
// written to OUTPUT, so that it can be timed as a whole process beside vipsthumbnail on the same
// file. Exits 1 when no thumbnail can be made.
#include <cstdio>
#include <filesystem>

#include "common/posix_file.hpp"
#include "import/image_thumbnail.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  const auto jpeg = ferrolanth::photo_file_thumbnail(argv[1]);
  if (!jpeg) {
    std::fprintf(stderr, "no thumbnail of %s\n", argv[1]);
    return 1;
  }
  if (!ferrolanth::write_file(argv[2], *jpeg, ferrolanth::WriteMode::CreateOrTruncate)) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
