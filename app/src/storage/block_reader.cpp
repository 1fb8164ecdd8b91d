#include "storage/block_reader.hpp"

#include <algorithm>
#include <system_error>

#include "common/posix_file.hpp"
#include "crypto/primitives.hpp"
#include "storage/chunked_file.hpp"

namespace ferrolanth {

BlockReader::BlockReader(int fd, std::size_t blocks, std::uint64_t expected_size)
    : fd_(fd), pipe_(std::max<std::size_t>(blocks, 2)) {
  if (expected_size <= kChunkSize) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // next() reads on the calling thread.
  }
}

BlockReader::~BlockReader() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  // The thread may be waiting for a free block, or have sent blocks that nobody took: take them
  // back until it closes the pipe.
  while (std::unique_ptr<FileBlock> block = pipe_.receive()) pipe_.give_back(std::move(block));
  thread_.join();
}

bool BlockReader::fill(FileBlock& block) {
  if (ended_) return false;
  if (!block.data) block.data.reset(new char[kChunkSize + kTagSize]);
  auto n = read_full(fd_, block.data.get(), kChunkSize);
  if (!n) {
    failed_.store(true);
    ended_ = true;
    return false;
  }
  if (*n == 0) {
    ended_ = true;
    return false;
  }
  block.index = next_index_++;
  block.size = *n;
  ended_ = *n < kChunkSize;
  return true;
}

void BlockReader::run() {
  while (!stop_.load()) {
    std::unique_ptr<FileBlock> block = pipe_.take();
    if (stop_.load() || !fill(*block)) {
      pipe_.give_back(std::move(block));
      break;
    }
    pipe_.send(std::move(block));
  }
  pipe_.close();
}

std::unique_ptr<FileBlock> BlockReader::next() {
  if (thread_.joinable()) return pipe_.receive();
  std::unique_ptr<FileBlock> block = pipe_.take();
  if (fill(*block)) return block;
  pipe_.give_back(std::move(block));
  return nullptr;
}

void BlockReader::give_back(std::unique_ptr<FileBlock> block) { pipe_.give_back(std::move(block)); }

}  // namespace ferrolanth
