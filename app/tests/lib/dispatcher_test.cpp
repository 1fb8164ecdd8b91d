// Dispatch of the 24 commands: names matched exactly, arguments converted in table order with
// the framework's texts, managed values found by type.
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_app.hpp"

namespace ferrolanth {
namespace {

using namespace ferrolanth::test;

// How each page argument is read: Text, Path and OptionalText take a JSON string, OptionalText
// also accepting absence or null; Integer takes a JSON integer within i64; Boolean takes only true
// or false.
enum class Kind { Text, Path, OptionalText, Integer, Boolean };  // Path: a text naming a file or folder

struct Key {
  const char* name;
  Kind kind;
};

// One row of the command table: the command name, whether the dispatcher must find an AppState and
// an FfmpegPath among the managed values, and its page keys.
struct CommandSpec {
  const char* name;
  bool state;   // takes AppState
  bool ffmpeg;  // takes FfmpegPath
  std::vector<Key> keys;
};

// The command table, page arguments in conversion order.
const std::vector<CommandSpec>& command_table() {
  // Built once on first use. Later tests rely on it having exactly 24 rows and 7 Path keys, and on
  // each row's keys being in the dispatcher's conversion order.
  static const std::vector<CommandSpec> table = {
      {"vault_is_initialized", false, false, {{"vaultDir", Kind::Path}}},
      {"vault_init", false, false, {{"vaultDir", Kind::Path}, {"usbDir", Kind::Path}, {"password", Kind::Text}}},
      {"vault_unlock", true, false, {{"vaultDir", Kind::Path}, {"usbDir", Kind::Path}, {"password", Kind::Text}}},
      {"vault_lock", true, false, {}},
      {"vault_is_unlocked", true, false, {}},
      {"category_create",
       true,
       false,
       {{"name", Kind::Text}, {"parentId", Kind::OptionalText}, {"confidentiality", Kind::Text}}},
      {"category_list", true, false, {}},
      {"category_rename", true, false, {{"categoryId", Kind::Text}, {"name", Kind::Text}}},
      {"category_delete", true, false, {{"categoryId", Kind::Text}}},
      {"import_media",
       true,
       true,
       {{"categoryId", Kind::Text}, {"albumId", Kind::OptionalText}, {"srcPath", Kind::Path}}},
      {"media_list", true, false, {{"categoryId", Kind::Text}}},
      {"media_list_filtered", true, false, {{"filter", Kind::Text}}},
      {"audit_log_list", true, false, {{"limit", Kind::Integer}}},
      {"media_set_rating", true, false, {{"mediaId", Kind::Text}, {"rating", Kind::Integer}}},
      {"media_set_favorite", true, false, {{"mediaId", Kind::Text}, {"favorite", Kind::Boolean}}},
      {"media_rename", true, false, {{"mediaId", Kind::Text}, {"name", Kind::Text}}},
      {"media_soft_delete", true, false, {{"mediaId", Kind::Text}}},
      {"tag_list", true, false, {}},
      {"tag_get_or_create", true, false, {{"name", Kind::Text}}},
      {"media_tag_add", true, false, {{"mediaId", Kind::Text}, {"tagId", Kind::Text}}},
      {"media_tag_remove", true, false, {{"mediaId", Kind::Text}, {"tagId", Kind::Text}}},
      {"request_media_token", true, false, {{"mediaId", Kind::Text}}},
      {"revoke_media_token", true, false, {{"mediaId", Kind::Text}}},
      {"backup_vault", true, false, {{"destDir", Kind::Path}}},
  };
  return table;
}

// A value of the right JSON type for kind, used to fill the keys a case is not testing; the same
// "x" serves for text, path and optional text.
nlohmann::json valid_value(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::Path:
    case Kind::OptionalText: return "x";
    case Kind::Integer: return 1;
    case Kind::Boolean: return true;
  }
  // Reached only if kind holds a value outside the five listed.
  return nullptr;
}

// A value of the wrong JSON type for `kind`, and the reader's description of the refusal.
std::pair<nlohmann::json, std::string> wrong_value(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::Path:
    // The same 5 is used for every string kind, so an OptionalText that is present with the wrong
    // type is refused too.
    case Kind::OptionalText: return {5, "invalid type: integer `5`, expected a string"};
    case Kind::Integer: return {"3", "invalid type: string \"3\", expected i64"};
    case Kind::Boolean: return {1, "invalid type: integer `1`, expected a boolean"};
  }
  return {};
}

// Builds the dispatcher's per-argument error text; for example, ("tag_list", "name", "p") gives
// "invalid args `name` for command `tag_list`: p".
std::string invalid_args(const std::string& command, const std::string& key, const std::string& problem) {
  return "invalid args `" + key + "` for command `" + command + "`: " + problem;
}

std::string missing_key(const std::string& command, const std::string& key) {
  return invalid_args(command, key, "command " + command + " missing required key " + key);
}

// Even with a payload that is not JSON, each table name must be handled, and its responder must be
// called exactly once; answering twice or never both show up as answers != 1.
TEST(Dispatcher, AnswersEveryNameOfTheTableExactlyOnce) {
  auto app = make_app();
  // Pins the table size, so a row added or dropped on either side is noticed here.
  ASSERT_EQ(command_table().size(), 24u);
  for (const auto& command : command_table()) {
    int answers = 0;
    Invocation invocation{command.name, "not json",
                          Responder([&answers](CommandOutcome) { ++answers; })};
    EXPECT_TRUE(invoke_handler(*app, std::move(invocation))) << command.name;
    EXPECT_EQ(answers, 1) << command.name;
  }
}

TEST(Dispatcher, LeavesNamesOutsideTheTableUnanswered) {
  auto app = make_app();
  // Near misses by case, surrounding space, trailing newline, camel or dashed spelling, prefix,
  // suffix, the empty name and a name outside the table: none is handled or answered.
  for (const char* name : {"Vault_lock", "VAULT_LOCK", "vault_lock ", " vault_lock", "vaultLock", "vault-lock",
                           "vault_lock\n", "", "vault", "media_list_filteredx", "setup_ffmpeg_path"}) {
    auto result = invoke(*app, name, "{}");
    EXPECT_FALSE(result.handled) << '"' << name << '"';
    EXPECT_FALSE(result.outcome.has_value()) << '"' << name << '"';
  }
  // No "vault-locked" event is recorded, so none of the vault_lock look-alikes ran it.
  EXPECT_EQ(app->count("vault-locked"), 0u);
}

// For every command and key position i, keys before i are valid and keys from i on are broken; the
// answer must name key i, which proves that conversion stops at the first failure in table order.
TEST(Dispatcher, NamesTheFirstMissingOrIllTypedKeyInTableOrder) {
  auto app = make_app();
  for (const auto& command : command_table()) {
    const std::string name = command.name;
    nlohmann::json valid = nlohmann::json::object();
    // An object with every key holding a value of the right type, the base for each case.
    for (const auto& key : command.keys) valid[key.name] = valid_value(key.kind);

    for (std::size_t i = 0; i < command.keys.size(); ++i) {
      const Key& key = command.keys[i];
      // This key wrong and every later key wrong too: the answer names this one.
      nlohmann::json payload = valid;
      for (std::size_t j = i; j < command.keys.size(); ++j) payload[command.keys[j].name] = wrong_value(command.keys[j].kind).first;
      // The expected text comes from key i alone. For example, media_set_rating with i = 0 sets
      // mediaId to 5 and rating to "3", and must report mediaId's "integer `5`, expected a
      // string", not rating's error.
      EXPECT_EQ(invoke(*app, name, payload.dump()).error(),
                invalid_args(name, key.name, wrong_value(key.kind).second))
          << name << " " << key.name;

      // An absent OptionalText is accepted, so erasing it cannot produce a missing-key error; only
      // the wrong-type half applies to it.
      if (key.kind == Kind::OptionalText) continue;
      payload = valid;
      // Keys before i keep their valid values, so key i is the first one missing.
      for (std::size_t j = i; j < command.keys.size(); ++j) payload.erase(command.keys[j].name);
      EXPECT_EQ(invoke(*app, name, payload.dump()).error(), missing_key(name, key.name)) << name << " " << key.name;
    }
    if (!command.keys.empty()) {
      const std::string first = command.keys.front().name;
      // An empty object reports the first table key as missing.
      EXPECT_EQ(invoke(*app, name, "{}").error(), missing_key(name, first)) << name;
      // An array parses as JSON but has no keys, so it also reports the first key as missing
      // rather than as a bytes payload.
      EXPECT_EQ(invoke(*app, name, "[\"x\",\"y\",\"z\"]").error(), missing_key(name, first)) << name;
      // An unterminated object is not JSON at all and is treated as a bytes payload, reported
      // against the first key.
      EXPECT_EQ(invoke(*app, name, "{\"" + first + "\"").error(),
                invalid_args(name, first,
                             "command " + name + " expected a value for key " + first +
                                 " but the IPC call used a bytes payload"))
          << name;
    }
  }
}

TEST(Dispatcher, NamesAManagedValueThatIsMissing) {
  // bare manages nothing; state_only manages an AppState but no FfmpegPath.
  auto bare = std::make_shared<test::RecordingAppHandle>();
  auto state_only = std::make_shared<test::RecordingAppHandle>();
  state_only->state().manage(std::make_shared<AppState>());
  for (const auto& command : command_table()) {
    const std::string name = command.name;
    const std::string not_managed = "state not managed for field `state` on command `" + name +
                                    "`. You must call `.manage()` before using this command";
    // With "{}", commands that take state report the missing AppState instead of their missing
    // page keys, so managed values are looked up before page arguments are converted.
    auto result = invoke(*bare, name, "{}");
    if (command.state) {
      EXPECT_EQ(result.error(), not_managed) << name;
    } else {
      // Commands without state may still fail, for instance on missing keys, but never over a
      // managed value.
      EXPECT_EQ(result.error().find("state not managed"), std::string::npos) << name;
    }
  }
  // With AppState present, import_media moves on to FfmpegPath, and names it before its missing
  // categoryId.
  EXPECT_EQ(invoke(*state_only, "import_media", "{}").error(),
            "state not managed for field `ffmpeg` on command `import_media`. You must call `.manage()` before "
            "using this command");
}

// Cases the page's own calls can meet; "reaches the body" means no conversion text.
TEST(Dispatcher, ConvertsNothingBetweenJsonTypes) {
  auto app = make_app();
  // No JSON type is coerced into another: 3.0 and 1e3 are floats and refused as i64, "3" and
  // "true" stay strings, 1 is not a boolean, and null is accepted only for an OptionalText. At the
  // i64 bounds, both limits pass; one above the top is an out-of-range integer, while one below
  // the bottom is read as a float, so its refusal names a floating point.
  const struct {
    const char* command;
    const char* payload;
    const char* error;  // nullptr: the call reaches the body
  } cases[] = {
      {"media_set_rating", R"({"mediaId":"m","rating":3.0})",
       "invalid args `rating` for command `media_set_rating`: invalid type: floating point `3.0`, expected i64"},
      {"media_set_rating", R"({"mediaId":"m","rating":"3"})",
       "invalid args `rating` for command `media_set_rating`: invalid type: string \"3\", expected i64"},
      {"media_set_rating", R"({"mediaId":"m","rating":1e3})",
       "invalid args `rating` for command `media_set_rating`: invalid type: floating point `1000.0`, expected i64"},
      {"media_set_rating", R"({"mediaId":"m"})",
       "invalid args `rating` for command `media_set_rating`: command media_set_rating missing required key rating"},
      {"media_set_rating", R"({"rating":"3"})",
       "invalid args `mediaId` for command `media_set_rating`: command media_set_rating missing required key "
       "mediaId"},
      {"media_set_rating", R"({"mediaId":"m","rating":3})", nullptr},
      {"media_set_favorite", R"({"mediaId":"m","favorite":1})",
       "invalid args `favorite` for command `media_set_favorite`: invalid type: integer `1`, expected a boolean"},
      {"media_set_favorite", R"({"mediaId":"m","favorite":"true"})",
       "invalid args `favorite` for command `media_set_favorite`: invalid type: string \"true\", expected a "
       "boolean"},
      {"media_set_favorite", R"({"mediaId":"m","favorite":false})", nullptr},
      {"category_create", R"({"name":"n","confidentiality":"NORMAL"})", nullptr},
      {"category_create", R"({"name":"n","parentId":null,"confidentiality":"NORMAL"})", nullptr},
      {"category_create", R"({"name":"n","parentId":5,"confidentiality":"NORMAL"})",
       "invalid args `parentId` for command `category_create`: invalid type: integer `5`, expected a string"},
      {"category_create", R"({"name":null,"confidentiality":"NORMAL"})",
       "invalid args `name` for command `category_create`: invalid type: null, expected a string"},
      {"audit_log_list", R"({"limit":9223372036854775807})", nullptr},
      {"audit_log_list", R"({"limit":-9223372036854775808})", nullptr},
      {"audit_log_list", R"({"limit":9223372036854775808})",
       "invalid args `limit` for command `audit_log_list`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"audit_log_list", R"({"limit":-9223372036854775809})",
       "invalid args `limit` for command `audit_log_list`: invalid type: floating point "
       "`-9.223372036854776e18`, expected i64"},
      {"audit_log_list", R"({"limit":10.5})",
       "invalid args `limit` for command `audit_log_list`: invalid type: floating point `10.5`, expected i64"},
      {"audit_log_list", R"({"limit":true})",
       "invalid args `limit` for command `audit_log_list`: invalid type: boolean `true`, expected i64"},
      {"audit_log_list", R"({"limit":[1]})",
       "invalid args `limit` for command `audit_log_list`: invalid type: sequence, expected i64"},
      {"media_rename", R"({"mediaId":{"id":"m"},"name":"n"})",
       "invalid args `mediaId` for command `media_rename`: invalid type: map, expected a string"},
      {"import_media", R"({"categoryId":"c","albumId":7,"srcPath":"/x"})",
       "invalid args `albumId` for command `import_media`: invalid type: integer `7`, expected a string"},
      // Keys are matched exactly and unknown keys are ignored.
      {"media_soft_delete", R"({"media_id":"m","MediaId":"m"})",
       "invalid args `mediaId` for command `media_soft_delete`: command media_soft_delete missing required key "
       "mediaId"},
      {"media_soft_delete", R"({"mediaId":"m","extra":[1,{"a":null}]})", nullptr},
      // Texts are taken unchanged.
      {"media_soft_delete", R"({"mediaId":"  "})", nullptr},
  };
  for (const auto& c : cases) {
    auto result = invoke(*app, c.command, c.payload);
    // Every case is handled and answered, whether it fails in conversion or in the body.
    ASSERT_TRUE(result.handled) << c.payload;
    ASSERT_TRUE(result.outcome.has_value()) << c.payload;
    if (c.error != nullptr) {
      EXPECT_EQ(result.error(), c.error) << c.command << " " << c.payload;
    } else {
      // Reaching the body shows as an error text without "invalid args"; the body's own answer is
      // not checked here.
      EXPECT_EQ(result.error().find("invalid args"), std::string::npos) << c.command << " " << c.payload;
    }
  }
}

// A payload the reader refuses as a whole: the key whose value it refuses is named, with its words
// and the place in the payload; the first argument in conversion order that fails is the answer.
TEST(Dispatcher, NamesTheKeyWhoseValueTheReaderRefuses) {
  auto app = make_app();
  // 1000 nested arrays, deeper than the reader accepts, as the "recursion limit exceeded" text in
  // the cases shows.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  // 1000 nested objects, each under key "a", so the top level holds no mediaId.
  const std::string deep_object = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "{\"a\":";
    return text + "1" + std::string(1000, '}');
  }();
  // When the payload is refused as a whole, members are still read one by one. A bad value under a
  // key the command reads is named, with the reader's words and a column. Bad values under unread
  // keys such as note or extra let the call through, and a valid surrogate pair is accepted.
  // Conversion order, not key order in the text, decides which key is named: with name before
  // mediaId and both bad, mediaId is reported.
  const struct {
    const char* command;
    std::string payload;
    const char* error;  // nullptr: the call reaches the body (no vault is open)
  } cases[] = {
      {"media_rename", R"({"mediaId":"x","name":"\ud800"})",
       "invalid args `name` for command `media_rename`: lone leading surrogate in hex escape at line 1 column 30"},
      {"media_rename", R"({"name":"\ud800","mediaId":"x"})",
       "invalid args `name` for command `media_rename`: lone leading surrogate in hex escape at line 1 column 16"},
      {"media_rename", R"({"name":"\ud800"})",
       "invalid args `mediaId` for command `media_rename`: command media_rename missing required key mediaId"},
      {"media_rename", R"({"name":"\ud800","mediaId":"\udc00"})",
       "invalid args `mediaId` for command `media_rename`: lone leading surrogate in hex escape at line 1 column "
       "34"},
      {"media_rename", R"({"mediaId":"x","name":"n\ud83d\ude00"})", nullptr},
      {"media_rename", R"({"mediaId":"x","name":"n","note":"\ud800"})", nullptr},
      {"media_rename", "{\"mediaId\":\"x\",\"name\":" + deep + "}",
       "invalid args `name` for command `media_rename`: recursion limit exceeded at line 1 column 149"},
      {"media_rename", "{\"mediaId\":\"x\",\"name\":\"n\",\"extra\":" + deep + "}", nullptr},
      {"media_rename", deep,
       "invalid args `mediaId` for command `media_rename`: command media_rename missing required key mediaId"},
      {"media_rename", deep_object,
       "invalid args `mediaId` for command `media_rename`: command media_rename missing required key mediaId"},
      {"media_set_rating", R"({"mediaId":"x","rating":1e400})",
       "invalid args `rating` for command `media_set_rating`: number out of range at line 1 column 29"},
      {"vault_unlock", R"({"vaultDir":"/v","usbDir":"/u","password":"\udfff"})",
       "invalid args `password` for command `vault_unlock`: lone leading surrogate in hex escape at line 1 "
       "column 49"},
      // Text without the structure of JSON is a bytes payload, as before.
      {"media_rename", R"({"mediaId":"x","name")",
       "invalid args `mediaId` for command `media_rename`: command media_rename expected a value for key mediaId "
       "but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // Some payloads run to thousands of characters, so the trace shows only their first 80.
    SCOPED_TRACE(c.payload.substr(0, 80));
    auto result = invoke(*app, c.command, c.payload);
    ASSERT_TRUE(result.outcome.has_value());
    if (c.error != nullptr) {
      EXPECT_EQ(result.error(), c.error);
    } else {
      // A call that passes conversion meets the closed vault, so it answers with the locked text.
      EXPECT_EQ(result.error(), "coffre verrouillé");
    }
  }
}

// Every path under `dir`.
std::set<std::string> tree_of(const std::filesystem::path& dir) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    paths.insert(entry.path().lexically_relative(dir).string());
  return paths;
}

TEST(Dispatcher, APathHoldingANulNamesNothing) {
  // Every path, cut at its NUL, would name something real: the open vault, its key folder, a
  // photo, a folder for backups. Each call must answer without reaching any of them.
  test::OpenVault open;
  auto& [tmp, app, vault] = open;
  const std::filesystem::path photo = tmp / "photo.jpg";
  test::write_bytes(photo, "\xFF\xD8\xFF\xE0 a photo");
  // For each path key, a real target: the vault folder, its usb folder, the photo and a backups
  // folder under tmp.
  const std::map<std::string, std::string> real = {{"vaultDir", vault.vault_dir.string()},
                                                   {"usbDir", vault.usb_dir.string()},
                                                   {"srcPath", photo.string()},
                                                   {"destDir", (tmp / "backups").string()}};
  // The folder listing and a hash of the encrypted database are taken before any call, to be
  // compared once all calls are done.
  const auto tree = tree_of(tmp.path());
  const auto snapshot = std::hash<std::string>{}(test::read_bytes(vault.vault_dir / "vault.db.enc"));
  int paths = 0;
  for (const auto& command : command_table()) {
    for (const Key& key : command.keys) {
      // Kind::Path must be used for exactly the keys named ...Dir or ...Path, so no path argument
      // escapes this loop.
      const bool named_like_a_path = std::string_view(key.name).ends_with("Dir") || std::string_view(key.name).ends_with("Path");
      ASSERT_EQ(key.kind == Kind::Path, named_like_a_path) << command.name << " " << key.name;
      if (key.kind != Kind::Path) continue;
      ++paths;
      nlohmann::json payload = nlohmann::json::object();
      for (const Key& other : command.keys) {
        // Every other key holds a real path or a valid value, so only the NUL in key.name can make
        // the call fail.
        payload[other.name] = other.kind == Kind::Path ? nlohmann::json(real.at(other.name)) : valid_value(other.kind);
      }
      // password is set for every command, including those that don't read it, since unknown keys
      // are ignored.
      payload["password"] = test::kPassword;
      // Text after the NUL makes the path differ from the real one; cut at the NUL, it would name
      // exactly the real target.
      payload[key.name] = real.at(key.name) + std::string(1, '\0') + "/nothing";
      auto result = invoke(*app, command.name, payload.dump());
      if (std::string_view(command.name) == "vault_is_initialized") {
        // vault_is_initialized answers false rather than an error: a path holding a NUL names no
        // initialized vault.
        EXPECT_EQ(result.value(), "false") << key.name;
      } else {
        EXPECT_EQ(result.error(), "chemin invalide") << command.name << " " << key.name;
      }
    }
  }
  // 7 path keys: vault_is_initialized 1, vault_init 2, vault_unlock 2, import_media 1,
  // backup_vault 1.
  EXPECT_EQ(paths, 7);
  EXPECT_EQ(tree_of(tmp.path()), tree);
  // The database bytes hash the same as before, so no call rewrote them.
  EXPECT_EQ(std::hash<std::string>{}(test::read_bytes(vault.vault_dir / "vault.db.enc")), snapshot) << "no unlock";
  // The open vault lists nothing under "recent", so import_media added no media.
  EXPECT_EQ(invoke(*app, "media_list_filtered", args({{"filter", "recent"}})).value(), "[]") << "nothing imported";
  // The vault still answers normally after all the refused calls.
  ASSERT_EQ(invoke(*app, "vault_lock").value(), "null");
}

TEST(Dispatcher, CommandsWithoutPageArgumentsReadNothingOfThePayload) {
  auto app = make_app();
  for (const char* command : {"vault_lock", "vault_is_unlocked", "category_list", "tag_list"}) {
    // Each command's answer to "{}" is the reference; value_or("error") folds any error into one
    // marker, so values and errors are compared in the same way.
    const std::string reference = invoke(*app, command, "{}").outcome->value_or("error");
    // Empty text, null, an array, an object with an unknown key and non-JSON bytes must all give
    // the reference answer, since these commands read no page argument.
    for (const char* payload : {"", "null", "[1,2]", "{\"x\":1}", "\x01 raw bytes"}) {
      auto result = invoke(*app, command, payload);
      ASSERT_TRUE(result.outcome.has_value()) << command;
      EXPECT_EQ(result.outcome->value_or("error"), reference) << command << " " << payload;
      // Error texts must also match exactly, not just the fact that the call failed.
      EXPECT_EQ(result.error(), invoke(*app, command, "{}").error()) << command << " " << payload;
    }
  }
}

// Right after start-up: each command's own checks come first, then "coffre verrouillé".
TEST(Dispatcher, OnALockedVaultCommandsAnswerTheirOwnChecksThenVaultLocked) {
  test::TempDir tmp;
  auto app = make_app();
  // vault_dir is initialized (vault_is_initialized answers true), but this app never unlocks it.
  test::TestVault vault(tmp);
  const std::string locked = "coffre verrouillé";
  // Checks that need no vault answer first. Confidentiality is case-sensitive: "NORMAL" reaches
  // the lock check but "normal" is refused. A name of spaces, a tab and a no-break space counts as
  // empty. Ratings 7 and -1 fall outside 0 to 5, and a blank tag name is refused. Everything else
  // gets the locked text, including audit_log_list with limit -1 and an unknown filter.
  // revoke_media_token answers null even while locked.
  const struct {
    const char* command;
    std::string payload;
    std::string value;  // the JSON answer, or "" when `error` is expected
    std::string error;
  } cases[] = {
      {"vault_is_initialized", args({{"vaultDir", vault.vault_dir.string()}}), "true", ""},
      {"vault_is_initialized", args({{"vaultDir", (tmp / "none").string()}}), "false", ""},
      {"vault_init",
       args({{"vaultDir", vault.vault_dir.string()}, {"usbDir", (tmp / "u").string()}, {"password", "p"}}), "",
       "le coffre existe déjà à cet emplacement"},
      {"vault_is_unlocked", "{}", "false", ""},
      {"vault_lock", "{}", "null", ""},
      {"category_create", args({{"name", "n"}, {"confidentiality", "NORMAL"}}), "", locked},
      {"category_create", args({{"name", "n"}, {"confidentiality", "normal"}}), "",
       "niveau de confidentialité invalide"},
      {"category_list", "{}", "", locked},
      {"category_rename", args({{"categoryId", "c"}, {"name", "n"}}), "", locked},
      {"category_rename", args({{"categoryId", "c"}, {"name", " \t\u00a0"}}), "", "le nom ne peut pas être vide"},
      {"category_delete", args({{"categoryId", "c"}}), "", locked},
      {"media_list", args({{"categoryId", "c"}}), "", locked},
      {"media_list_filtered", args({{"filter", "recent"}}), "", locked},
      {"media_list_filtered", args({{"filter", "unknown"}}), "", locked},
      {"audit_log_list", args({{"limit", -1}}), "", locked},
      {"media_set_rating", args({{"mediaId", "m"}, {"rating", 3}}), "", locked},
      {"media_set_rating", args({{"mediaId", "m"}, {"rating", 7}}), "", "la note doit être comprise entre 0 et 5"},
      {"media_set_rating", args({{"mediaId", "m"}, {"rating", -1}}), "", "la note doit être comprise entre 0 et 5"},
      {"media_set_favorite", args({{"mediaId", "m"}, {"favorite", true}}), "", locked},
      {"media_rename", args({{"mediaId", "m"}, {"name", "n"}}), "", locked},
      {"media_soft_delete", args({{"mediaId", "m"}}), "", locked},
      {"tag_list", "{}", "", locked},
      {"tag_get_or_create", args({{"name", "t"}}), "", locked},
      {"tag_get_or_create", args({{"name", "  "}}), "", "nom de tag vide"},
      {"media_tag_add", args({{"mediaId", "m"}, {"tagId", "t"}}), "", locked},
      {"media_tag_remove", args({{"mediaId", "m"}, {"tagId", "t"}}), "", locked},
      {"import_media", args({{"categoryId", "c"}, {"srcPath", (tmp / "photo.jpg").string()}}), "", locked},
      {"request_media_token", args({{"mediaId", "m"}}), "", locked},
      {"revoke_media_token", args({{"mediaId", "m"}}), "null", ""},
      {"backup_vault", args({{"destDir", (tmp / "backup").string()}}), "", locked},
  };
  for (const auto& c : cases) {
    auto result = invoke(*app, c.command, c.payload);
    ASSERT_TRUE(result.outcome.has_value()) << c.command;
    if (c.error.empty()) {
      EXPECT_EQ(result.value(), c.value) << c.command << " " << c.payload << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error) << c.command << " " << c.payload;
    }
  }
  // No backup folder appears and the vault folder still has no vault.db.enc, so no call wrote
  // anything.
  EXPECT_FALSE(std::filesystem::exists(tmp / "backup"));
  EXPECT_FALSE(std::filesystem::exists(vault.vault_dir / "vault.db.enc"));
}

TEST(Dispatcher, AnswersValuesInTheirJsonForms) {
  test::TempDir tmp;
  auto app = make_app();
  test::TestVault vault(tmp);
  ASSERT_EQ(invoke(*app, "vault_unlock", vault.unlock_args()).value(), "null");
  // The tag name holds an accented letter and double quotes, to check how the JSON answer escapes
  // them.
  const auto tag = invoke(*app, "tag_get_or_create", args({{"name", "été \"chaud\""}}));
  ASSERT_TRUE(tag.ok()) << tag.error();
  // A text result comes back as a JSON string, quotes included.
  ASSERT_TRUE(tag.value().starts_with('"') && tag.value().ends_with('"'));
  const std::string tag_id = nlohmann::json::parse(tag.value()).get<std::string>();
  // The id is 36 characters long.
  EXPECT_EQ(tag_id.size(), 36u);
  // The list keeps é unchanged and escapes only the quotes.
  EXPECT_EQ(invoke(*app, "tag_list").value(), R"([{"id":")" + tag_id + R"(","name":"été \"chaud\""}])");

  const std::string category = nlohmann::json::parse(
      invoke(*app, "category_create", args({{"name", "C"}, {"confidentiality", "PROTECTED"}})).value());
  const auto categories = invoke(*app, "category_list").value();
  // Fields come out in the order id, parent_id, name, confidentiality, created_at, with a null
  // parent_id. created_at varies, so only the prefix up to it and the suffix are compared.
  EXPECT_TRUE(categories.starts_with(R"([{"id":")" + category + R"(","parent_id":null,"name":"C","confidentiality":"PROTECTED","created_at":)"))
      << categories;
  EXPECT_TRUE(categories.ends_with(R"(,"media_count":0}])")) << categories;
  const auto audit = invoke(*app, "audit_log_list", args({{"limit", 1}})).value();
  // With limit 1, the single entry is id 2, the category creation, which is the latest action
  // before this call.
  EXPECT_TRUE(audit.starts_with(R"([{"id":2,"ts":)")) << audit;
  EXPECT_TRUE(audit.ends_with(R"(,"event":"category_created","detail":"PROTECTED"}])")) << audit;
  // A new category holds no media, which agrees with media_count 0 above.
  EXPECT_EQ(invoke(*app, "media_list", args({{"categoryId", category}})).value(), "[]");
  EXPECT_EQ(invoke(*app, "vault_is_unlocked").value(), "true");
  EXPECT_EQ(invoke(*app, "vault_lock").value(), "null");
}

}  // namespace
}  // namespace ferrolanth
