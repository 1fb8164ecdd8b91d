#include "shell/answer_parts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace ferrolanth {
namespace {

using Json = nlohmann::json;

TEST(IsPartedValue, OnlyLargeUtf8ValuesOfTheProgramsWriterGoBesideTheReply) {
  const std::string large(kPartedAnswerMinBytes, 'a');
  const std::string just_under(kPartedAnswerMinBytes - 1, 'a');
  EXPECT_TRUE(is_parted_value(CommandOutcome(large), ValueCheck::None));
  EXPECT_TRUE(is_parted_value(CommandOutcome("\"" + large + "\u00e9t\u00e9 \U0001F600\""), ValueCheck::None));
  EXPECT_FALSE(is_parted_value(CommandOutcome(just_under), ValueCheck::None));
  // A plugin's value is read and checked on the reply's road, whatever its size.
  EXPECT_FALSE(is_parted_value(CommandOutcome(large), ValueCheck::Parse));
  EXPECT_FALSE(is_parted_value(CommandOutcome(std::unexpected(large)), ValueCheck::None));
  // Bytes that are not UTF-8 keep the reply's road and what it does with them.
  for (const char* bad : {"\xe9", "\xed\xa0\x80", "\xc0\xaf", "\xc3"})
    EXPECT_FALSE(is_parted_value(CommandOutcome(large + bad), ValueCheck::None)) << bad;
}

TEST(NewAnswerId, Is128RandomBitsInHexadecimalAndNeverRepeats) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_answer_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(PushedAnswerReply, NamesTheIdAndThePartsOfALongAnswer) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(pushed_answer_reply(id), R"({"push":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(pushed_answer_reply(id, 1), pushed_answer_reply(id));
  EXPECT_EQ(pushed_answer_reply(id, 29), R"({"push":"0123456789abcdef0123456789abcdef","parts":29})");
  // The error text unchanged, as the reply's own errors carry it, beside the parts to forget.
  EXPECT_EQ(dropped_parts_reply("coffre verrouillé \"x\"", id),
            R"({"err":"coffre verrouillé \"x\"","drop":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(Json::parse(dropped_parts_reply("Invalid column type Text at index: 5, name: rating", id))["err"],
            Json::parse(reply_json(std::unexpected(std::string("Invalid column type Text at index: 5, name: rating"))))["err"]);
}

}  // namespace
}  // namespace ferrolanth
