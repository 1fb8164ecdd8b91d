#include "lib/json_array_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolanth {
namespace {

void write_items(JsonArrayWriter& writer, const std::vector<std::string>& items) {
  for (const std::string& item : items) writer.item([&](std::string& out) { out += item; });
}

TEST(JsonArrayWriter, WritesTheArrayOfItsItems) {
  for (const auto& [items, array] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "[]"}, {{"1"}, "[1]"}, {{"1", R"("a")", "{}"}, R"([1,"a",{}])"}}) {
    JsonArrayWriter writer;
    write_items(writer, items);
    EXPECT_EQ(std::move(writer).finish(), array);
  }
}

// The flush sees the items since it last took them, after each item; what it takes is not in the
// array, and the items after a take are joined as the first ones are.
TEST(JsonArrayWriter, OffersItsItemsToTheFlushAfterEachItemAndForgetsThoseItTakes) {
  std::vector<std::string> offered;
  std::vector<std::string> taken;
  const ArrayFlush flush = [&](std::string_view items) {
    offered.emplace_back(items);
    if (items.size() < 5) return false;
    taken.emplace_back(items);
    return true;
  };
  JsonArrayWriter writer(&flush);
  write_items(writer, {"11", "22", "3", "44", "55", "6"});
  EXPECT_EQ(std::move(writer).finish(), "[6]");
  EXPECT_EQ(offered, (std::vector<std::string>{"11", "11,22", "3", "3,44", "3,44,55", "6"}));
  EXPECT_EQ(taken, (std::vector<std::string>{"11,22", "3,44,55"}));
}

TEST(JsonArrayWriter, AFlushThatTakesNothingLeavesTheWholeArray) {
  const ArrayFlush never = [](std::string_view) { return false; };
  JsonArrayWriter writer(&never);
  write_items(writer, {"1", "2"});
  EXPECT_EQ(std::move(writer).finish(), "[1,2]");
}

}  // namespace
}  // namespace ferrolanth
