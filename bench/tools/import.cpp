// Whole-process sides of the import benchmarks (bench/media-vs-peers):
//   ferrolanth-import import VAULT FFMPEG FILE...  imports every FILE, in order, into a new vault
//       folder VAULT that is unlocked as an unlock leaves it (one category), with FFMPEG as the
//       program for video frames: the program's own import, snapshot saves included;
//   ferrolanth-import seal OUTDIR FILE...  the yardstick: each FILE read once in 1 MiB chunks, each
//       chunk hashed with SHA-256, sealed with XChaCha20-Poly1305 and written in turn, on one
//       thread, to OUTDIR/N.enc.
//   ferrolanth-import backup VAULT DEST  the backup's copy of the vault folder VAULT into a new
//       folder inside DEST, as the backup command makes it.
// Exits non-zero at the first failure, with its text on standard error.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha256.hpp"
#include "db/database.hpp"
#include "lib/app_state.hpp"
#include "lib/backup.hpp"
#include "lib/import_media.hpp"

namespace fs = std::filesystem;
using namespace ferrolanth;

namespace {

int import_all(const fs::path& vault, const fs::path& ffmpeg, char** files, int count) {
  fs::create_directories(vault);
  AppState state;
  Key32 raw{};
  random_fill(raw.data(), raw.size());
  *state.master_key.lock() = KeyBytes(raw);
  *state.vault_dir.lock() = vault;
  auto db = open_catalogue_db();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  if (!db->execute("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) "
                   "VALUES ('c', NULL, 'c', 'NORMAL', 0)")) {
    std::fprintf(stderr, "cannot add the category\n");
    return 1;
  }
  *state.db.lock() = std::move(*db);
  for (int i = 0; i < count; ++i) {
    auto id = import_media(state, ffmpeg, "c", std::nullopt, files[i]);
    if (!id) {
      std::fprintf(stderr, "%s: %s\n", files[i], id.error().c_str());
      return 1;
    }
  }
  return 0;
}

constexpr std::size_t kChunk = 1u << 20;

bool seal_one(KeyView key, const fs::path& source, const fs::path& target) {
  auto in = open_fd(source, O_RDONLY);
  auto out = open_fd(target, O_WRONLY | O_CREAT | O_TRUNC);
  if (!in || !out) return false;
  const std::unique_ptr<char[]> buffer(new char[kChunk + kTagSize]);
  std::array<std::uint8_t, kNonceSize> nonce{};
  random_fill(nonce.data(), 16);
  char header[32] = "ZRF1";  // the chunked format's header size; its fields do not matter here
  std::memcpy(header + 16, nonce.data(), 16);
  if (!write_all(out->get(), std::string_view(header, sizeof header))) return false;
  Sha256 hash;
  for (std::uint64_t index = 0;; ++index) {
    auto n = read_full(in->get(), buffer.get(), kChunk);
    if (!n) return false;
    if (*n == 0) break;
    const std::string_view plain(buffer.get(), *n);
    hash.update(plain);
    for (int b = 0; b < 8; ++b) nonce[16 + b] = static_cast<std::uint8_t>(index >> (8 * (7 - b)));
    const std::span<char> sealed(buffer.get(), *n + kTagSize);
    if (!xchacha_encrypt(key, nonce, {}, plain, sealed)) return false;
    if (!write_all(out->get(), std::string_view(sealed.data(), sealed.size()))) return false;
    if (*n < kChunk) break;
  }
  const std::string digest = hash.finish_hex();
  return digest.size() == 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "import") == 0) return import_all(argv[2], argv[3], argv + 4, argc - 4);
  if (argc >= 3 && std::strcmp(argv[1], "seal") == 0) {
    Key32 key{};
    random_fill(key.data(), key.size());
    fs::create_directories(argv[2]);
    for (int i = 3; i < argc; ++i) {
      if (!seal_one(key, argv[i], fs::path(argv[2]) / (std::to_string(i - 3) + ".enc"))) {
        std::fprintf(stderr, "cannot seal %s\n", argv[i]);
        return 1;
      }
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "backup") == 0) {
    auto name = backup_into(argv[2], argv[3]);
    if (!name) {
      std::fprintf(stderr, "%s\n", name.error().message().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s import VAULT FFMPEG FILE... | seal OUTDIR FILE... | backup VAULT DEST\n", argv[0]);
  return 2;
}
