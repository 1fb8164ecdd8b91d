// Vault-core throughput: encrypt_file against the in-memory limit of the same work (SHA-256 plus
// XChaCha20-Poly1305 over the same bytes), and decrypt_range of 1 MiB at a random offset of a
// 1 GiB object against one 1 MiB pread plus one chunk decryption.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "common/posix_file.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha256.hpp"
#include "storage/chunked_file.hpp"

namespace ferrolanth::bench {
namespace {

namespace fs = std::filesystem;

// kSealedChunk is one chunk plus its tag, the stride between chunks that BM_DecryptRangeLimit
// reads after the header.
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kEncryptBytes = 128 * kMiB;
constexpr std::uint64_t kObjectBytes = 1024ull * kMiB;
constexpr std::size_t kSealedChunk = kChunkSize + kTagSize;

// Every benchmark here: wall-clock time, five repetitions, ratios from the fastest of them.
void measured(benchmark::internal::Benchmark* b) {
  // Only the aggregates are printed. The "min" statistic is the one the ratios read, under names
  // ending "/repeats:5/real_time".
  b->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
}

// A fixed key, so the object made by big_object decrypts in every range benchmark without being
// stored anywhere.
Key32 bench_key() {
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// The fixed seed gives the same bytes on every call. If n is not a multiple of 8, the last n % 8
// bytes stay zero.
std::string pseudo_random(std::size_t n) {
  std::string out(n, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void write_whole(const fs::path& path, std::string_view data) {
  if (!write_file(path, data, WriteMode::CreateOrTruncate)) throw std::runtime_error("cannot write " + path.string());
}

// Reads the file once so that the runs measure the page cache, not the disk.
void warm(const fs::path& path) {
  // read_full yields 0 at end of file; an error becomes 0 through value_or, so the loop ends
  // either way.
  auto fd = open_fd(path, O_RDONLY);
  std::string buffer(kMiB, '\0');
  while (fd && read_full(fd->get(), buffer.data(), buffer.size()).value_or(0) > 0) {
  }
}

// Writes the chunk index big-endian into nonce bytes 16 to 23. Index 258 gives bytes 22 and 23
// equal to 1 and 2. The first 16 bytes stay zero here, while in a chunked file they come from the
// header's nonce prefix.
std::array<std::uint8_t, kNonceSize> nonce_for(std::uint64_t index) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  for (int i = 0; i < 8; ++i) nonce[16 + i] = static_cast<std::uint8_t>(index >> (8 * (7 - i)));
  return nonce;
}

// The same work as encrypt_file without any file I/O: each chunk is hashed and sealed, with its
// index as nonce, into one reused output buffer.
void BM_EncryptLimit(benchmark::State& state) {
  const std::string data = pseudo_random(kEncryptBytes);
  const Key32 key = bench_key();
  std::string out(kSealedChunk, '\0');
  for (auto _ : state) {
    Sha256 hash;
    for (std::size_t at = 0, i = 0; at < data.size(); at += kChunkSize, ++i) {
      // substr shortens the final chunk when the data does not divide evenly, and the output span
      // shrinks with it to chunk length + tag.
      const std::string_view chunk = std::string_view(data).substr(at, kChunkSize);
      hash.update(chunk);
      if (!xchacha_encrypt(key, nonce_for(i), {}, chunk, std::span(out).first(chunk.size() + kTagSize)))
        state.SkipWithError("encryption failed");
      // Marks the buffer as used so the sealing cannot be optimised away.
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEncryptBytes));
}
BENCHMARK(BM_EncryptLimit)->Unit(benchmark::kMillisecond)->Apply(measured);

void BM_EncryptFile(benchmark::State& state) {
  const fs::path src = scratch_dir() / "encrypt-source";
  const fs::path dst = scratch_dir() / "encrypt-object.enc";
  // The source is written and read once before the loop, so encrypt_file reads from the page
  // cache.
  write_whole(src, pseudo_random(kEncryptBytes));
  warm(src);
  const Key32 key = bench_key();
  for (auto _ : state) {
    // An import writes a new file: the previous output is removed outside the measurement.
    state.PauseTiming();
    fs::remove(dst);
    state.ResumeTiming();
    auto written = encrypt_file(key, src, dst);
    if (!written) state.SkipWithError("encrypt_file failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEncryptBytes));
  fs::remove(src);
  fs::remove(dst);
}
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond)->Apply(measured);

// The 1 GiB object, made once for both range benchmarks and removed with the scratch folder.
const fs::path& big_object() {
  // Built once per process by whichever range benchmark runs first. The source is 16 copies of a
  // 64 MiB block (16 × 64 MiB = 1 GiB); it is encrypted and then removed.
  static const fs::path path = [] {
    const fs::path src = scratch_dir() / "big-source";
    const fs::path dst = scratch_dir() / "big-object.enc";
    {
      auto fd = open_fd(src, O_WRONLY | O_CREAT | O_TRUNC);
      const std::string block = pseudo_random(64 * kMiB);
      for (std::uint64_t done = 0; fd && done < kObjectBytes; done += block.size())
        if (!write_all(fd->get(), block)) throw std::runtime_error("cannot write the source");
    }
    if (!encrypt_file(bench_key(), src, dst)) throw std::runtime_error("cannot encrypt the object");
    fs::remove(src);
    warm(dst);
    return dst;
  }();
  return path;
}

// The end offset is exclusive, so a success returns exactly kMiB bytes. Starts go up to
// kObjectBytes − kMiB so every range ends inside the object.
void BM_DecryptRange(benchmark::State& state) {
  const fs::path& path = big_object();
  const Key32 key = bench_key();
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> offsets(0, kObjectBytes - kMiB);
  for (auto _ : state) {
    const std::uint64_t start = offsets(rng);
    auto range = decrypt_range(key, path, start, start + kMiB);
    if (!range || range->size() != kMiB) state.SkipWithError("decrypt_range failed");
    benchmark::DoNotOptimize(range->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_DecryptRange)->Unit(benchmark::kMicrosecond)->Apply(measured);

// The header is read once for the nonce prefix. Each iteration then preads one whole sealed chunk,
// at kChunkedHeaderSize + i × kSealedChunk, and decrypts it in place into the buffer's first
// kChunkSize bytes.
void BM_DecryptRangeLimit(benchmark::State& state) {
  const fs::path& path = big_object();
  const Key32 key = bench_key();
  auto fd = open_fd(path, O_RDONLY);
  auto header = read_file_header(fd->get());
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::copy(header->nonce_prefix.begin(), header->nonce_prefix.end(), nonce.begin());
  std::string buffer(kSealedChunk, '\0');
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> chunks(0, kObjectBytes / kChunkSize - 1);
  for (auto _ : state) {
    const std::uint64_t i = chunks(rng);
    auto n = pread_full(fd->get(), buffer.data(), buffer.size(), kChunkedHeaderSize + i * kSealedChunk);
    if (!n || *n != buffer.size()) state.SkipWithError("pread failed");
    // Only the index bytes change per chunk, in the same big-endian layout as nonce_for; the
    // prefix copied from the header stays.
    for (int b = 0; b < 8; ++b) nonce[16 + b] = static_cast<std::uint8_t>(i >> (8 * (7 - b)));
    if (!xchacha_decrypt(key, nonce, {}, buffer, std::span(buffer).first(kChunkSize)))
      state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_DecryptRangeLimit)->Unit(benchmark::kMicrosecond)->Apply(measured);

// The two halves of the in-memory limit, for reading the figures above.
void BM_Sha256(benchmark::State& state) {
  // Times SHA-256 alone over 16 MiB, one half of BM_EncryptLimit.
  const std::string data = pseudo_random(16 * kMiB);
  for (auto _ : state) {
    Sha256 hash;
    hash.update(data);
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->Apply(measured);

void BM_XChaCha20Poly1305(benchmark::State& state) {
  const std::string data = pseudo_random(kChunkSize);
  std::string out(kSealedChunk, '\0');
  const Key32 key = bench_key();
  for (auto _ : state) {
    // Seals one chunk, with nonce 0 and the same output buffer on every iteration, the other half
    // of BM_EncryptLimit.
    if (!xchacha_encrypt(key, nonce_for(0), {}, data, out)) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_XChaCha20Poly1305)->Unit(benchmark::kMicrosecond)->Apply(measured);

}  // namespace

// The limit is named first, so the label reads limit time over encrypt_file time as a throughput
// ratio. A 100 ms limit against 120 ms for encrypt_file gives 0.83, which meets ">= 0.8".
FERROLANTH_RATIO("encrypt_file throughput / in-memory limit", "BM_EncryptLimit/repeats:5/real_time",
                 "BM_EncryptFile/repeats:5/real_time", ">= 0.8");
FERROLANTH_RATIO("decrypt_range 1 MiB / (1 MiB pread + one chunk decryption)", "BM_DecryptRange/repeats:5/real_time",
                 "BM_DecryptRangeLimit/repeats:5/real_time", "<= 1.5");

}  // namespace ferrolanth::bench
