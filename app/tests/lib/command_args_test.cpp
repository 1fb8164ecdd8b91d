#include "lib/command_args.hpp"

#include <gtest/gtest.h>

#include "support/recording_app_handle.hpp"

namespace ferrolanth {
namespace {

TEST(FormatJsonFloat, LaysOutShortestDigitsLikeSerdeJson) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},       {10.5, "10.5"},      {1e3, "1000.0"},  {0.5, "0.5"},
      {0.0, "0.0"},       {-0.0, "-0.0"},      {-2.25, "-2.25"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1.5e-7, "1.5e-7"},  {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {9223372036854775808.0, "9.223372036854776e18"}, {123456.789, "123456.789"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.value;
}

TEST(DescribeUnexpected, NamesTheJsonValueFound) {
  const struct {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"3.0", "floating point `3.0`"},
      {R"("3")", R"(string "3")"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {R"("é")", R"(string "é")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(nlohmann::json::parse(c.json)), c.description) << c.json;
}

TEST(CommandArgs, FindsManagedValuesByTypeOrNamesTheMissingField) {
  test::RecordingAppHandle app;
  CommandArgs args(app, "vault_lock", "{}");
  auto missing = args.managed<int>("state");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "state not managed for field `state` on command `vault_lock`. You must call `.manage()` before "
            "using this command");
  app.state().manage(std::make_shared<int>(5));
  auto found = args.managed<int>("state");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(**found, 5);
}

TEST(CommandArgs, TreatsTextThatIsNotJsonAsABytesPayload) {
  test::RecordingAppHandle app;
  CommandArgs args(app, "media_rename", "\x01\x02 not json");
  EXPECT_EQ(args.text("mediaId").error(),
            "invalid args `mediaId` for command `media_rename`: command media_rename expected a value for key "
            "mediaId but the IPC call used a bytes payload");
  EXPECT_EQ(args.optional_text("albumId").error(),
            "invalid args `albumId` for command `media_rename`: command media_rename expected a value for key "
            "albumId but the IPC call used a bytes payload");
}

TEST(CommandArgs, AnEmptyOrNonObjectPayloadHasNoKeys) {
  test::RecordingAppHandle app;
  for (const char* payload : {"", "null", "[1,2]", "\"mediaId\""}) {
    CommandArgs args(app, "media_soft_delete", payload);
    EXPECT_EQ(args.text("mediaId").error(),
              "invalid args `mediaId` for command `media_soft_delete`: command media_soft_delete missing required "
              "key mediaId")
        << payload;
    EXPECT_EQ(args.optional_text("mediaId").value(), std::nullopt) << payload;
  }
}

}  // namespace
}  // namespace ferrolanth
