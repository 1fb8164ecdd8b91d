/*
 * Dispatches the page's commands through one constant table of 24 entries. Each entry gives a
 * name, a handler lambda, whether its arguments hold the password, and the lane it runs on.
 * invoke_handler and command_lane both scan this same table by name, so one entry sets both the
 * behaviour and the thread of a command. A handler takes the managed values and then the arguments
 * in signature order, and stops at the first failure. It calls the body and turns the body's
 * result into JSON text through one of the answer overloads. invoke_handler then wipes secret
 * arguments and responds.
 */
#include "lib/dispatcher.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "common/wipe.hpp"
#include "db/records.hpp"
#include "json/writer.hpp"
#include "lib/app_state.hpp"
#include "lib/backup.hpp"
#include "lib/catalogue_commands.hpp"
#include "lib/command_args.hpp"
#include "lib/import_media.hpp"
#include "lib/lock.hpp"
#include "lib/media_token_commands.hpp"
#include "lib/vault_access.hpp"

namespace ferrolanth {

namespace {

// A body's outcome as the page receives it: null for nothing, the JSON form of a value, or the
// body's error text unchanged.
CommandOutcome answer(const CommandResult<void>& result) {
  // On success a void body answers the JSON literal null. On failure the page gets the body's text
  // unchanged.
  if (!result) return std::unexpected(result.error());
  return "null";
}

// A bool answer cannot fail. It is written as the bare JSON literal.
CommandOutcome answer(bool value) { return value ? "true" : "false"; }

CommandOutcome answer(const CommandResult<std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string out;
  // The string is written as a quoted JSON string, so an id abc is answered as "abc" with its
  // quotes.
  json::append_string(out, *result);
  return out;
}

CommandOutcome answer(CommandResult<JsonText>&& result) {
  if (!result) return std::unexpected(std::move(result).error());
  // The text is already JSON and is moved out as it stands, without being read or written again.
  return std::move(result->text);
}

template <class Item>
CommandOutcome answer(const CommandResult<std::vector<Item>>& result) {
  if (!result) return std::unexpected(result.error());
  // A vector becomes a JSON array through to_json of its items. An empty vector gives an empty
  // array, not an error.
  return to_json(*result);
}

// The file operations of the managed state; the system's where none is managed (vault_init takes
// no state).
FileOps& file_ops_of(AppHandle& app) {
  // try_get answers null when no AppState is managed. The system's file operations then stand in.
  AppState* state = app.state().try_get<AppState>();
  return state ? state->file_ops : system_file_ops();
}

using Handler = CommandOutcome (*)(const CommandArgs&);

// Whether a command's arguments hold the password, which must not outlive the call.
enum class Arguments : bool { Plain, Secret };

// The defaults are Plain and the back-end lane, so only the entries that differ name these fields.
struct Command {
  std::string_view name;
  Handler run;
  Arguments arguments = Arguments::Plain;
  CommandLane lane = CommandLane::back_end;
};

// The 24 commands. Each handler converts its arguments in the order of the command's signature;
// the first conversion that fails is the answer and the body does not run.
constexpr Command kCommands[] = {
    {"vault_is_initialized",
     [](const CommandArgs& a) -> CommandOutcome {
       // This is read with text, not path. A name holding NUL therefore answers false rather than
       // an error, and the && keeps vault_is_initialized from ever seeing it.
       auto vault_dir = TRY(a.text("vaultDir"));
       // A folder that no path can name holds no vault.
       return answer(names_a_file(vault_dir) && vault_is_initialized(vault_dir));
     }},
    {"vault_init",
     [](const CommandArgs& a) -> CommandOutcome {
       // No managed state is needed here, so the arguments are the first thing converted.
       auto vault_dir = TRY(a.path("vaultDir"));
       auto usb_dir = TRY(a.path("usbDir"));
       auto password = TRY(a.text("password"));
       // The guard is declared just after the password is converted, so the local copy is wiped on
       // every way out of this lambda. Copies inside the payload are handled by invoke_handler.
       const WipeOnExit wipe_password(password);
       return answer(vault_init(vault_dir, usb_dir, password, file_ops_of(a.app())));
     },
     Arguments::Secret},
    {"vault_unlock",
     [](const CommandArgs& a) -> CommandOutcome {
       // The managed state is checked before any argument. Without it, the state-not-managed text
       // is the answer even when the arguments are wrong as well.
       auto* state = TRY(a.managed<AppState>("state"));
       auto vault_dir = TRY(a.path("vaultDir"));
       auto usb_dir = TRY(a.path("usbDir"));
       auto password = TRY(a.text("password"));
       const WipeOnExit wipe_password(password);
       return answer(vault_unlock(a.app(), *state, vault_dir, usb_dir, password));
     },
     Arguments::Secret},
    {"vault_lock",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       // The only entry on the lock lane. It may run while a back-end command is between two of
       // its steps.
       return answer(vault_lock(a.app(), *state, state->file_ops));
     },
     Arguments::Plain,
     CommandLane::lock},
    {"vault_is_unlocked",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       return answer(vault_is_unlocked(*state));
     }},
    {"category_create",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto name = TRY(a.text("name"));
       // A missing parentId, or a JSON null, both give none.
       auto parent_id = TRY(a.optional_text("parentId"));
       auto confidentiality = TRY(a.text("confidentiality"));
       return answer(category_create(*state, name, parent_id, confidentiality));
     }},
    {"category_list",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       return answer(category_list(*state));
     }},
    {"category_rename",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto category_id = TRY(a.text("categoryId"));
       auto name = TRY(a.text("name"));
       return answer(category_rename(*state, category_id, name));
     }},
    {"category_delete",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto category_id = TRY(a.text("categoryId"));
       return answer(category_delete(*state, category_id));
     }},
    {"import_media",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       // Both managed values are required before any argument is read. A missing FfmpegPath
       // answers the state-not-managed text for "ffmpeg".
       auto* ffmpeg = TRY(a.managed<FfmpegPath>("ffmpeg"));
       auto category_id = TRY(a.text("categoryId"));
       auto album_id = TRY(a.optional_text("albumId"));
       // Taken with path, so a source name holding NUL is refused before the import opens
       // anything.
       auto src_path = TRY(a.path("srcPath"));
       return answer(import_media(*state, ffmpeg->path, category_id, album_id, src_path, state->file_ops));
     }},
    {"media_list",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto category_id = TRY(a.text("categoryId"));
       return answer(media_list_json(*state, category_id, a.parts()));
     }},
    {"media_list_filtered",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto filter = TRY(a.text("filter"));
       return answer(media_list_filtered_json(*state, filter, a.parts()));
     }},
    {"audit_log_list",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       // Only a JSON integer is accepted. A limit of 3.5 or "10" fails conversion, and
       // audit_log_list never runs.
       auto limit = TRY(a.integer("limit"));
       return answer(audit_log_list(*state, limit));
     }},
    {"media_set_rating",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       auto rating = TRY(a.integer("rating"));
       return answer(media_set_rating(*state, media_id, rating));
     }},
    {"media_set_favorite",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       // Only JSON true or false are accepted. 0 and 1 are refused.
       auto favorite = TRY(a.boolean("favorite"));
       return answer(media_set_favorite(*state, media_id, favorite));
     }},
    {"media_rename",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       auto name = TRY(a.text("name"));
       return answer(media_rename(*state, media_id, name));
     }},
    {"media_soft_delete",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       return answer(media_soft_delete(*state, media_id));
     }},
    {"tag_list",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       return answer(tag_list(*state));
     }},
    {"tag_get_or_create",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto name = TRY(a.text("name"));
       return answer(tag_get_or_create(*state, name));
     }},
    {"media_tag_add",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       auto tag_id = TRY(a.text("tagId"));
       return answer(media_tag_add(*state, media_id, tag_id));
     }},
    {"media_tag_remove",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       auto tag_id = TRY(a.text("tagId"));
       return answer(media_tag_remove(*state, media_id, tag_id));
     }},
    {"request_media_token",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       return answer(request_media_token(*state, media_id));
     }},
    {"revoke_media_token",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto media_id = TRY(a.text("mediaId"));
       // The body answers nothing, so the call always answers null once its arguments have
       // converted.
       revoke_media_token(*state, media_id);
       return answer(CommandResult<void>());
     }},
    {"backup_vault",
     [](const CommandArgs& a) -> CommandOutcome {
       auto* state = TRY(a.managed<AppState>("state"));
       auto dest_dir = TRY(a.path("destDir"));
       return answer(backup_vault(*state, dest_dir));
     }},
};

// Keeps the table at the 24 commands that the header's contract counts, so adding or removing one
// also requires touching this check.
static_assert(std::size(kCommands) == 24);

}  // namespace

// Same byte-for-byte scan as invoke_handler, so the lane it reports is the lane of the entry that
// would run.
std::optional<CommandLane> command_lane(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.lane;
  }
  return std::nullopt;
}

bool invoke_handler(AppHandle& app, Invocation invocation) {
  for (const Command& command : kCommands) {
    if (command.name != invocation.command) continue;
    // command.name comes from the static table. payload is a view of the invocation's text, which
    // lives until the end of this call, so both outlive args.
    CommandArgs args(app, command.name, invocation.payload, invocation.responder.parts());
    // The whole outcome is built before any wiping, because conversion still needs the payload
    // text.
    CommandOutcome outcome = command.run(args);
    if (command.arguments == Arguments::Secret) {
      // Used, or refused: either way the password is wiped from the payload and its parsed form.
      args.wipe_texts();
      wipe_string(invocation.payload);
    }
    // The answer is sent only after the wiping, so no copy of the password remains once the page
    // has its reply.
    invocation.responder.respond(std::move(outcome));
    return true;
  }
  // Only a name absent from the table reaches here. The invocation goes out of scope unanswered.
  return false;
}

}  // namespace ferrolanth
