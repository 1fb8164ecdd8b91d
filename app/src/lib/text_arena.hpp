// lib/text_arena.hpp
// Texts copied out of the database's rows into blocks that never move, so that views of them stay
// valid while more are added; clear() keeps the blocks for the next batch. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrolanth {

class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (used_ == 0 || text.size() > blocks_[used_ - 1].size - fill_) next_block(text.size());
    char* at = blocks_[used_ - 1].bytes.get() + fill_;
    std::memcpy(at, text.data(), text.size());
    fill_ += text.size();
    return {at, text.size()};
  }
  std::optional<std::string_view> keep_optional(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return keep(*text);
  }
  void clear() {
    used_ = 0;
    fill_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t kBlock = 64 * 1024;

  // Moves on to the next block that holds `at_least` bytes, made when there is none.
  void next_block(std::size_t at_least) {
    while (used_ < blocks_.size() && blocks_[used_].size < at_least) ++used_;
    if (used_ == blocks_.size()) {
      const std::size_t size = std::max(kBlock, at_least);
      blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
    }
    ++used_;
    fill_ = 0;
  }

  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // blocks in use; the last of them is being filled
  std::size_t fill_ = 0;
};

}  // namespace ferrolanth
