// ferrolanth_catalogue_gen: makes a vault holding a large catalogue, for the end-to-end tests and
// the benchmarks of the page, with the program's own libraries so that the program opens it like
// any vault it made itself.
//
//   ferrolanth_catalogue_gen VAULT_DIR KEY_DIR PASSWORD COUNT
//
// VAULT_DIR and KEY_DIR must not hold a vault or a key file yet. The vault gets small Argon2id
// costs (it is opened quickly), one category "Photothèque" with COUNT media and a pool of tags.
// The media have names, kinds, ratings, favourites, tags and import times as a real collection has
// them (drawn from a fixed seed, so every run makes the same catalogue but for the random ids); every
// other media, starting with the newest, has a small sealed JPEG thumbnail and a small encrypted
// object file. Prints one JSON line: {"category_id", "media", "thumbnails", "seconds"}.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/hex.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "db/snapshot.hpp"
#include "import/image_thumbnail.hpp"
#include "lib/uuid.hpp"
#include "storage/chunked_file.hpp"
#include "storage/paths.hpp"
#include "vault/vault.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

constexpr Argon2Costs kQuickCosts{64, 1, 1};
constexpr int kThumbnailVariants = 6;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "ferrolanth_catalogue_gen: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::exit(1);
}

template <class T, class E>
T must(std::expected<T, E> result, std::string_view what) {
  if (!result) {
    if constexpr (std::is_same_v<E, std::string>) fail(what, result.error());
    else if constexpr (std::is_same_v<E, int>) fail(what, std::strerror(result.error()));
    else fail(what, display_text(result.error()));
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A 24-bit BMP of 4 x 3 pixels in two colours: the thumbnail maker enlarges it to 400 x 300, which
// gives tiles of coloured blocks rather than one flat colour.
std::string small_bmp(std::uint32_t seed) {
  constexpr int kWidth = 4, kHeight = 3, kRowBytes = 12;
  std::string bmp(54 + kRowBytes * kHeight, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bmp[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  bmp[26] = 1;
  bmp[28] = 24;
  std::mt19937 colours(seed);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) bmp[54 + y * kRowBytes + x * 3 + c] = static_cast<char>(40 + colours() % 180);
  return bmp;
}

struct Kind {
  const char* kind;
  const char* mime;
};

constexpr Kind kPhotoJpeg{"photo", "image/jpeg"};
constexpr Kind kPhotoPng{"photo", "image/png"};
constexpr Kind kPhotoHeic{"photo", "image/heic"};
constexpr Kind kVideoMp4{"video", "video/mp4"};
constexpr Kind kVideoMov{"video", "video/quicktime"};

const std::vector<std::string> kTagNames = {
    "plage",  "montagne", "famille",   "anniversaire", "Noël",     "vacances", "été",      "hiver",
    "amis",   "chat",     "chien",     "coucher de soleil", "forêt", "ville",  "mariage",  "concert",
    "Paris",  "Bretagne", "randonnée", "neige",        "école",    "jardin",   "voyage",   "Écosse",
};

const std::vector<std::string> kPlaces = {"Biarritz", "Lyon", "Annecy", "Étretat", "Marseille", "Chamonix",
                                          "Bordeaux", "Quimper", "Nice",    "Colmar",    "Rome",    "Lisbonne"};
const std::vector<std::string> kNamed = {"alpha",        "bleu océan", "Vidéo sans vignette", "Écureuil au parc",
                                         "zèbre",        "Zoé",        "Anniversaire de Léa", "Noël chez mamie",
                                         "été indien",   "Église",     "œuvre de Chloé",      "Arc-en-ciel"};

// A name as cameras, phones and people give them; none for a few.
std::optional<std::string> media_name(std::mt19937& rng, int n, const Kind& kind) {
  char buf[96];
  const int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
  const int year = 2012 + static_cast<int>(rng() % 13);
  switch (rng() % 10) {
    case 0:
      if (rng() % 3 == 0) return std::nullopt;
      return kNamed[rng() % kNamed.size()];
    case 1:
    case 2:
      std::snprintf(buf, sizeof buf, "%s_%04d%02d%02d_%02d%02d%02d", kind.kind[0] == 'v' ? "VID" : "IMG", year, month,
                    day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
      return buf;
    case 3:
      std::snprintf(buf, sizeof buf, "DSC%05d", n % 100000);
      return buf;
    case 4:
      std::snprintf(buf, sizeof buf, "PXL_%04d%02d%02d_%09d", year, month, day, static_cast<int>(rng() % 1000000000));
      return buf;
    case 5:
    case 6:
      std::snprintf(buf, sizeof buf, "Vacances à %s %03d", kPlaces[rng() % kPlaces.size()].c_str(), n % 1000);
      return buf;
    case 7:
      std::snprintf(buf, sizeof buf, "%s %d — %s", kTagNames[rng() % kTagNames.size()].c_str(), year,
                    kPlaces[rng() % kPlaces.size()].c_str());
      return buf;
    case 8:
      std::snprintf(buf, sizeof buf, "Capture d'écran %04d-%02d-%02d", year, month, day);
      return buf;
    default:
      std::snprintf(buf, sizeof buf, "IMG_%04d", n % 10000);
      return buf;
  }
}

const Kind& media_kind(std::mt19937& rng) {
  const unsigned r = rng() % 100;
  if (r < 70) return kPhotoJpeg;
  if (r < 78) return kPhotoPng;
  if (r < 85) return kPhotoHeic;
  if (r < 96) return kVideoMp4;
  return kVideoMov;
}

// What the files of one media came to: the original's hash and size, and the thumbnail's path.
struct StoredFiles {
  std::string hash;
  std::int64_t size_bytes = 0;
  std::optional<std::string> thumbnail_path;
};

// Writes the object file and the sealed thumbnail of media `n` (whose id is `id`). Each stored
// original differs from every other (its number after the JPEG's end), as the catalogue refuses two
// active media with one content; `scratch` is a file of the caller's own to encrypt it from.
std::expected<StoredFiles, std::string> store_files(const fs::path& vault_dir, KeyView media_key, KeyView thumb_key,
                                                    const std::string& id, const std::string& jpeg, int n,
                                                    const fs::path& scratch) {
  if (auto w = write_file(scratch, jpeg + std::to_string(n), WriteMode::CreateOrTruncate); !w)
    return std::unexpected(std::string("writing a source: ") + std::strerror(w.error()));
  auto object = safe_join(vault_dir / "objects", object_rel_path(id));
  if (!object) return std::unexpected(std::string("placing an object: ") + std::string(display_text(object.error())));
  auto written = encrypt_file(media_key, scratch, *object);
  if (!written) return std::unexpected(std::string("encrypting an object: ") + std::string(display_text(written.error())));
  StoredFiles stored{written->sha256_hex, static_cast<std::int64_t>(written->plaintext_len),
                     object_rel_path(new_uuid_v4())};
  auto thumb = safe_join(vault_dir / "thumbnails", *stored.thumbnail_path);
  if (!thumb) return std::unexpected(std::string("placing a thumbnail: ") + std::string(display_text(thumb.error())));
  auto sealed = seal_blob(thumb_key, jpeg);
  if (!sealed) return std::unexpected(std::string("sealing a thumbnail"));
  if (auto w = write_file(*thumb, *sealed, WriteMode::CreateOrTruncate); !w)
    return std::unexpected(std::string("writing a thumbnail: ") + std::strerror(w.error()));
  return stored;
}

// The files of every other media (the even numbers), written by a few threads: creating tens of
// thousands of files and folders is what takes the time here.
std::vector<StoredFiles> store_all_files(const fs::path& vault_dir, const KeyBytes& master_key,
                                         const std::vector<std::string>& ids, const std::vector<std::string>& thumbnails) {
  const Key32 media_key = derive_subkey(master_key, kLabelMedia);
  const Key32 thumb_key = derive_subkey(master_key, kLabelThumbnails);
  std::vector<StoredFiles> stored(ids.size());
  std::mutex failure_mutex;
  std::string failure;
  constexpr int kWriters = 4;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const fs::path scratch = fs::temp_directory_path() / ("ferrolanth-catalogue-gen-" + new_uuid_v4());
        for (std::size_t n = 2 * static_cast<std::size_t>(w); n < ids.size(); n += 2 * kWriters) {
          const std::string& jpeg = thumbnails[(n / 2) % thumbnails.size()];
          auto files = store_files(vault_dir, media_key, thumb_key, ids[n], jpeg, static_cast<int>(n), scratch);
          if (!files) {
            std::lock_guard lock(failure_mutex);
            if (failure.empty()) failure = files.error();
            break;
          }
          stored[n] = std::move(*files);
        }
        std::error_code ignored;
        fs::remove(scratch, ignored);
      });
    }
  }
  if (!failure.empty()) fail("storing the files", failure);
  return stored;
}

int run(const fs::path& vault_dir, const fs::path& key_dir, std::string_view password, int count) {
  const auto started = std::chrono::steady_clock::now();
  must(create_vault_with_costs(vault_dir, key_dir, password, kQuickCosts), "creating the vault");
  const KeyBytes master_key = must(open_vault(vault_dir, key_dir, password), "opening the vault");

  std::vector<std::string> thumbnails;
  for (int v = 0; v < kThumbnailVariants; ++v) {
    auto jpeg = photo_thumbnail(small_bmp(static_cast<std::uint32_t>(v + 1)));
    if (!jpeg) fail("making a thumbnail", "the image library refused the picture");
    thumbnails.push_back(std::move(*jpeg));
  }

  Database db = must(open_catalogue_db(), "opening the catalogue");
  must(db.execute("BEGIN"), "starting the transaction");
  const std::int64_t now = unix_now();
  const std::string category_id = new_uuid_v4();
  must(db.execute("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1, NULL, ?2, ?3, ?4)",
                  {category_id, "Photothèque", "PRIVATE", now - 86400}),
       "inserting the category");
  std::vector<std::string> tag_ids;
  for (const std::string& name : kTagNames) {
    tag_ids.push_back(new_uuid_v4());
    must(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", {tag_ids.back(), name}), "inserting a tag");
  }

  Statement insert_media =
      must(db.prepare("INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, "
                      "thumbnail_path, original_hash, size_bytes, favorite, imported_at, deleted_at) "
                      "VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL)"),
           "preparing the media insert");
  Statement insert_link = must(db.prepare("INSERT INTO media_tags (media_id, tag_id) VALUES (?1, ?2)"),
                               "preparing the tag insert");

  std::vector<std::string> ids(static_cast<std::size_t>(count));
  for (std::string& id : ids) id = new_uuid_v4();
  const std::vector<StoredFiles> files = store_all_files(vault_dir, master_key, ids, thumbnails);

  std::mt19937 rng(20240513u + static_cast<std::uint32_t>(count));
  for (int n = 0; n < count; ++n) {
    const std::string& id = ids[static_cast<std::size_t>(n)];
    const Kind& kind = media_kind(rng);
    const std::optional<std::string> name = media_name(rng, n, kind);
    const std::int64_t rating = rng() % 3 == 0 ? 1 + static_cast<std::int64_t>(rng() % 5) : 0;
    const bool favorite = rng() % 12 == 0;
    // Newest first, imported by batches of a few files per second.
    const std::int64_t imported_at = now - 3600 - n / 3;
    const StoredFiles& stored = files[static_cast<std::size_t>(n)];
    const bool has_files = n % 2 == 0;
    const std::string hash = has_files ? stored.hash : to_hex(random_bytes(32));
    const std::int64_t size_bytes = has_files ? stored.size_bytes : 200'000 + static_cast<std::int64_t>(rng() % 40'000'000);
    must(insert_media.execute({id, category_id, kind.kind, name, rating, kind.mime, object_rel_path(id),
                               stored.thumbnail_path, hash, size_bytes, favorite, imported_at}),
         "inserting a media");
    const unsigned tags = rng() % 4;
    for (unsigned t = 0; t < tags; ++t)
      must(insert_link.execute({id, tag_ids[(static_cast<std::size_t>(n) * 7 + t * 5) % tag_ids.size()]}),
           "inserting a tag link");
  }
  must(db.execute("COMMIT"), "ending the transaction");
  must(save_snapshot(db, vault_dir, master_key), "saving the catalogue");

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const nlohmann::json summary = {
      {"category_id", category_id}, {"media", count}, {"thumbnails", (count + 1) / 2}, {"seconds", seconds}};
  std::printf("%s\n", summary.dump().c_str());
  return 0;
}

}  // namespace
}  // namespace ferrolanth

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s VAULT_DIR KEY_DIR PASSWORD COUNT\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long count = std::strtol(argv[4], &end, 10);
  if (*argv[4] == '\0' || *end != '\0' || count < 0 || count > 10'000'000) {
    std::fprintf(stderr, "ferrolanth_catalogue_gen: COUNT must be a number from 0 to 10000000\n");
    return 2;
  }
  return ferrolanth::run(argv[1], argv[2], argv[3], static_cast<int>(count));
}
