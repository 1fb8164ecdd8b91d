// storage/block_reader.hpp
// Reads a file front to back in blocks of kChunkSize (1 MiB) on a thread of its own, a few blocks
// ahead of its user, so that reading a block overlaps the user's work on the one before (hashing,
// sealing). Used by the file hashing and the chunked writer, which see the blocks that a loop of
// "fill 1 MiB, stop at the first short fill" sees.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/batch_pipe.hpp"

namespace ferrolanth {

// Asked by a long pass over a file (hashing, encryption) on its calling thread before it takes each
// block: false stops the pass there. An empty one never stops it. Lets the caller end the work
// promptly when what it works for is gone (the vault was locked meanwhile).
using KeepGoing = std::function<bool()>;

// One block of the file, with room after it for a 16-byte tag so that it can be sealed in place.
// Its room is made when it is first filled, so that blocks a small file never needs cost nothing.
struct FileBlock {
  std::unique_ptr<char[]> data;
  std::uint64_t index = 0;  // 0 for the first block of the file
  std::size_t size = 0;     // bytes of the file it holds
};

// Not thread-safe but for give_back(). `fd` must stay open for the reader's life.
class BlockReader {
 public:
  // Reads from the current position of `fd` through `blocks` buffers (at least 2). A file of
  // `expected_size` bytes up to one block is read on the calling thread, where a thread would cost
  // more than it saves; so is any file when no thread can be started. The blocks are the same.
  BlockReader(int fd, std::size_t blocks, std::uint64_t expected_size);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  // Stops reading and waits for the thread; blocks handed out must have been given back first.
  ~BlockReader();

  // The next block in file order: every block but the last holds kChunkSize bytes; a shorter one,
  // never empty, is the last. Null at the end of the file, also when it ends on a block boundary,
  // and after a read error, which failed() then tells.
  [[nodiscard]] std::unique_ptr<FileBlock> next();

  // Returns a block for reuse; any thread may give back the blocks it was handed.
  void give_back(std::unique_ptr<FileBlock> block);

  // True once a read failed; no block follows the failure.
  [[nodiscard]] bool failed() const { return failed_.load(); }

 private:
  // Reads the next block into `block`; false when there is nothing more to send.
  bool fill(FileBlock& block);
  void run();

  const int fd_;
  BatchPipe<FileBlock> pipe_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::uint64_t next_index_ = 0;
  bool ended_ = false;  // the file's end, or a failure, was reached (calling thread only)
  std::thread thread_;
};

}  // namespace ferrolanth
