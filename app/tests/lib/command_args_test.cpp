/*
 * Checks CommandArgs, which reads one command's arguments from its raw payload text and looks up
 * managed values in the app handle's state. Each failure comes back as an error text that names
 * the field and the command. The cases are: a managed value that is missing and then found, a
 * payload that is not JSON, an object with one member the reader refuses, and payloads that hold
 * no keys.
 */
#include "lib/command_args.hpp"

#include <gtest/gtest.h>

#include "support/recording_app_handle.hpp"

namespace ferrolanth {
namespace {

TEST(CommandArgs, FindsManagedValuesByTypeOrNamesTheMissingField) {
  test::RecordingAppHandle app;
  CommandArgs args(app, "vault_lock", "{}");
  // Nothing is managed yet, so the error names the field passed in and the command given at
  // construction.
  auto missing = args.managed<int>("state");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "state not managed for field `state` on command `vault_lock`. You must call `.manage()` before "
            "using this command");
  // Managing the value after CommandArgs was built still lets the same object find it, so the
  // lookup reads the state at call time.
  app.state().manage(std::make_shared<int>(5));
  auto found = args.managed<int>("state");
  ASSERT_TRUE(found.has_value());
  // The result holds a pointer to the managed int, hence the double dereference down to 5.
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

TEST(CommandArgs, ReadsAPayloadItRefusesMemberByMemberAndStillWipesItsTexts) {
  test::RecordingAppHandle app;
  // The vaultDir value is refused as a lone surrogate escape; password, in the same payload, stays
  // readable.
  CommandArgs args(app, "vault_unlock", R"({"password":"secret","vaultDir":"\ud800"})");
  EXPECT_EQ(args.text("vaultDir").error(),
            "invalid args `vaultDir` for command `vault_unlock`: lone leading surrogate in hex escape at line 1 "
            "column 40");
  EXPECT_EQ(args.text("password").value(), "secret");
  // Wiping after the refused read still reaches the password text, which then reads back empty.
  args.wipe_texts();
  EXPECT_EQ(args.text("password").value(), "");
}

TEST(CommandArgs, AnEmptyOrNonObjectPayloadHasNoKeys) {
  test::RecordingAppHandle app;
  // Empty text, null, an array and a bare JSON string all count as having no keys. A required text
  // is then missing, unlike the bytes-payload error above, and an optional text is simply absent.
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
