// lib/json_array_writer.hpp
// The JSON text of one array, written item by item, whose items may be handed on while the rest is
// still written: after each item the writer offers what it holds to a flush callback, which takes
// it or leaves it. The writer does not know where taken items go, nor when they are worth taking.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ferrolanth {

// Offered, after each item, the text of the items written since the callback last took them: JSON
// values separated by commas, without the array's brackets. Answers true when it took them (the
// writer then forgets them: they are not in its array), false to have them offered again, with the
// next item. Called on the writer's thread; the view lasts until the call returns.
using ArrayFlush = std::function<bool(std::string_view items)>;

class JsonArrayWriter {
 public:
  // Without a flush callback every item stays in the array. `flush`, when given, must outlive the
  // writer.
  explicit JsonArrayWriter(const ArrayFlush* flush = nullptr) : flush_(flush) {}

  // Appends one item, whose JSON text `write(out)` appends to `out`, then offers the items held.
  template <class Write>
  void item(Write&& write) {
    if (out_.size() > 1) out_.push_back(',');
    std::forward<Write>(write)(out_);
    if (flush_ != nullptr && (*flush_)(std::string_view(out_).substr(1))) out_.resize(1);
  }

  // The JSON text of the array of the items that the callback did not take.
  std::string finish() && {
    out_.push_back(']');
    return std::move(out_);
  }

 private:
  const ArrayFlush* flush_;
  std::string out_ = "[";
};

}  // namespace ferrolanth
