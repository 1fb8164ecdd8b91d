/*
 * Tests reading the dialog plugin's arguments from the page's JSON payload, formatting dialog
 * results as the JSON the page expects, and take_stand_in_answer, which takes one JSON answer per
 * call off the front of an answers file. Argument errors name the argument and the command in one
 * fixed form.
 */
#include "shell/dialog_request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

using test::TempDir;

TEST(FileDialogOptions, ReadsFolderChoiceAndFileChoiceWithFilters) {
  auto folder = parse_file_dialog_options("plugin:dialog|open", R"({"options":{"directory":true,"title":"Clé USB"}})");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(folder->directory);
  EXPECT_FALSE(folder->multiple);
  EXPECT_EQ(folder->title, "Clé USB");

  auto files = parse_file_dialog_options(
      "plugin:dialog|open",
      R"({"options":{"multiple":true,"filters":[{"name":"Médias","extensions":["jpg","mp4"]}],"other":1}})");
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_TRUE(files->multiple);
  EXPECT_FALSE(files->title.has_value());
  ASSERT_EQ(files->filters.size(), 1u);
  EXPECT_EQ(files->filters[0].name, "Médias");
  EXPECT_EQ(files->filters[0].extensions, (std::vector<std::string>{"jpg", "mp4"}));
}

TEST(FileDialogOptions, RefusesMalformedOptionsNamingTheKey) {
  struct Case {
    const char* payload;
    const char* error;
  };
  // Each message reads "invalid args `options` for command `...`: " followed by what is wrong;
  // "[1]" fails because the payload must be a JSON object.
  const Case cases[] = {
      {"{}", "invalid args `options` for command `plugin:dialog|open`: missing required key options"},
      {"[1]", "invalid args `options` for command `plugin:dialog|open`: expected an object"},
      {R"({"options":{"directory":1}})", "invalid args `options` for command `plugin:dialog|open`: directory must be a boolean"},
      {R"({"options":{"title":5}})", "invalid args `options` for command `plugin:dialog|open`: title must be a string"},
      {R"({"options":{"filters":[{"name":"x"}]}})",
       "invalid args `options` for command `plugin:dialog|open`: a filter needs a name and a list of extensions"},
  };
  for (const auto& c : cases) {
    auto r = parse_file_dialog_options("plugin:dialog|open", c.payload);
    ASSERT_FALSE(r.has_value()) << c.payload;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(DialogAnswers, HaveTheShapesThePageExpects) {
  // No selection gives null in both modes; with multiple set even one path comes back as an array,
  // otherwise a bare string.
  EXPECT_EQ(open_dialog_answer({}, false), "null");
  EXPECT_EQ(open_dialog_answer({}, true), "null");
  EXPECT_EQ(open_dialog_answer({"/v"}, false), R"("/v")");
  EXPECT_EQ(open_dialog_answer({"/a", "/b"}, true), R"(["/a","/b"])");
  EXPECT_EQ(open_dialog_answer({"/a"}, true), R"(["/a"])");
  EXPECT_EQ(save_dialog_answer(std::nullopt), "null");
  EXPECT_EQ(save_dialog_answer("/x.txt"), R"("/x.txt")");
}

TEST(MessageOptions, NeedsAMessage) {
  auto m = parse_message_options(R"({"message":"Bonjour","kind":"warning"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->message, "Bonjour");
  EXPECT_EQ(m->kind, "warning");
  auto missing = parse_message_options("{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `message` for command `plugin:dialog|message`: missing required key message");
}

std::string read_all(const std::filesystem::path& p) {
  // Reads the whole file back so the test can see what remains after each take.
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StandInAnswers, AreTakenOneLineAtATime) {
  TempDir tmp;
  const auto file = tmp.path() / "answers";
  EXPECT_EQ(take_stand_in_answer(file).value(), std::nullopt);  // no file: the real dialog
  // The blank line is skipped, and the spaced array comes back without spaces, so each answer is
  // parsed and written out again.
  std::ofstream(file) << "\"/tmp/vault\"\n\n[\"/a\", \"/b\"]\nnull\n";
  EXPECT_EQ(take_stand_in_answer(file).value(), std::optional<std::string>(R"("/tmp/vault")"));
  EXPECT_EQ(take_stand_in_answer(file).value(), std::optional<std::string>(R"(["/a","/b"])"));
  // After two takes the file holds only the lines not yet taken.
  EXPECT_EQ(read_all(file), "null\n");
  EXPECT_EQ(take_stand_in_answer(file).value(), std::optional<std::string>("null"));
  // A file with nothing left behaves like a missing one.
  EXPECT_EQ(take_stand_in_answer(file).value(), std::nullopt);  // empty: the real dialog
}

TEST(StandInAnswers, RefuseALineThatIsNotJson) {
  TempDir tmp;
  const auto file = tmp.path() / "answers";
  std::ofstream(file) << "/tmp/vault\n\"/next\"\n";
  // A line that is not JSON is reported with its text and still removed, so the next call goes on
  // to the following line.
  auto r = take_stand_in_answer(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "dialog stand-in: not a JSON answer: /tmp/vault");
  EXPECT_EQ(take_stand_in_answer(file).value(), std::optional<std::string>(R"("/next")"));
}

}  // namespace
}  // namespace ferrolanth
