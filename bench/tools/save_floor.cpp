// ferrolanth-save-floor DIR BYTES [RUNS]: what a catalogue save cannot go below, timed the way a
// save writes: BYTES of plaintext sealed with XChaCha20-Poly1305 under a fresh key, written to a
// temporary file in DIR, flushed, renamed over "floor.enc" and the folder flushed. Prints one JSON
// object, {"bytes": BYTES, "ms": [one wall-clock time per run]}, and removes its file. Given the
// vault's folder, the floor meets the same disk and file system as the vault's own saves.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto/crypto.hpp"
#include "db/atomic_file.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR BYTES [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const int runs = argc == 4 ? std::atoi(argv[3]) : 5;
  ferrolanth::Key32 key;
  ferrolanth::random_fill(key.data(), key.size());
  const std::string plaintext(bytes, 'x');
  std::string out = "{\"bytes\":" + std::to_string(bytes) + ",\"ms\":[";
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto sealed = ferrolanth::seal_blob(key, plaintext);
    if (!sealed) {
      std::fprintf(stderr, "the seal failed\n");
      return 1;
    }
    if (auto written = ferrolanth::replace_file(dir / "floor.enc", dir / "floor.enc.tmp", *sealed); !written) {
      std::fprintf(stderr, "%s: %s\n", (dir / "floor.enc").c_str(), written.error().c_str());
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out += (run == 0 ? "" : ",") + std::to_string(ms);
  }
  out += "]}";
  std::error_code ignored;
  fs::remove(dir / "floor.enc", ignored);
  std::puts(out.c_str());
  return 0;
}
