// lib/catalogue_commands.hpp
// The fifteen catalogue commands (categories, media listings, media editing, tags, audit listing)
// and `persist`, which writes the whole catalogue again as the sealed snapshot after a change.
//
// Every body follows one frame:
//   1. checks that need no database (rating range, level word, blank names) come first;
//   2. `db` is taken; no database open answers kVaultLocked ("coffre verrouillé");
//   3. the command's statements run with bound parameters, each compiled for this run alone; the
//      first failing statement ends the command with the database's text, and what ran before it
//      stays applied in memory (no transaction), to be saved by the next successful save;
//   4. `db` is released; a changing command then answers what `persist` answers.
// A body never holds two AppState mutexes at once. Run on the back-end thread, one at a time; the
// only code that can change the state meanwhile is a lock (vault_lock on the lock lane, or a USB
// watcher), which each later step detects by finding its member gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "lib/app_state.hpp"
#include "lib/command_result.hpp"
#include "lib/invocation.hpp"

namespace ferrolanth {

// Copies the master key and the vault folder out (each under its own mutex), then saves the
// snapshot of the current database with `db` held for the whole save. kVaultLocked when any of
// the three is absent; otherwise the error text of save_snapshot. Called after a change, once the
// caller has released `db`.
[[nodiscard]] CommandResult<void> persist(AppState& state);

// ---- categories ----

// A new category with a fresh UUID: "niveau de confidentialité invalide" unless `confidentiality`
// is exactly "NORMAL", "PRIVATE", "PROTECTED" or "ULTRA_PRIVATE" (checked before the vault's
// state). The name is stored unchanged, `parent_id` unverified. Audits "category_created" with
// the level as detail. Answers the id once saved.
[[nodiscard]] CommandResult<std::string> category_create(AppState& state, const std::string& name,
                                                         const std::optional<std::string>& parent_id,
                                                         const std::string& confidentiality);

// Every category, oldest first, each with the number of its media not in the trash.
[[nodiscard]] CommandResult<std::vector<CategoryWithCount>> category_list(AppState& state);

// Renames to the name trimmed of Unicode white space; "le nom ne peut pas être vide" when
// nothing is left (checked before the vault's state). No audit row.
[[nodiscard]] CommandResult<void> category_rename(AppState& state, const std::string& category_id,
                                                  const std::string& name);

// Trashes the category's media that are not yet in the trash, deletes the category row and audits
// "category_deleted". Sub-categories, albums and tag links are left as they are.
[[nodiscard]] CommandResult<void> category_delete(AppState& state, const std::string& category_id);

// ---- media listings (read only, never saved) ----

// The media of one category not in the trash, newest import first, each with its tags by name.
[[nodiscard]] CommandResult<std::vector<MediaWithTags>> media_list(AppState& state, const std::string& category_id);

// One of the quick views "recent" (the 60 newest), "photos", "videos", "favorites", newest import
// first; media in the trash never appear. kVaultLocked wins over "filtre inconnu".
[[nodiscard]] CommandResult<std::vector<MediaWithTags>> media_list_filtered(AppState& state,
                                                                            const std::string& filter);

// The same two listings as the JSON text of the list (to_json of the answers above, byte for
// byte), written from the rows without building the records: what the page receives. With
// `flush`, the media are offered to it as they are written (json_array_writer.hpp), and the answer
// holds the array of those it did not take; a listing that fails after the flush took media
// answers its error alone.
[[nodiscard]] CommandResult<JsonText> media_list_json(AppState& state, const std::string& category_id,
                                                      const ArrayFlush* flush = nullptr);
[[nodiscard]] CommandResult<JsonText> media_list_filtered_json(AppState& state, const std::string& filter,
                                                               const ArrayFlush* flush = nullptr);

// ---- media editing ----

// "la note doit être comprise entre 0 et 5" outside 0..5 (checked before the vault's state).
[[nodiscard]] CommandResult<void> media_set_rating(AppState& state, const std::string& media_id,
                                                   std::int64_t rating);

[[nodiscard]] CommandResult<void> media_set_favorite(AppState& state, const std::string& media_id, bool favorite);

// Stores the name trimmed of Unicode white space, or no name when nothing is left.
[[nodiscard]] CommandResult<void> media_rename(AppState& state, const std::string& media_id,
                                               const std::string& name);

// Stamps `deleted_at` with the current time (also when already trashed) and audits "media_trashed".
[[nodiscard]] CommandResult<void> media_soft_delete(AppState& state, const std::string& media_id);

// ---- tags and the audit log ----

// Every tag, by name in byte order.
[[nodiscard]] CommandResult<std::vector<TagRow>> tag_list(AppState& state);

// The id of the tag named by the trimmed `name`, created when there is none; "nom de tag vide"
// when nothing is left after trimming (checked before the vault's state). Saves in both cases.
[[nodiscard]] CommandResult<std::string> tag_get_or_create(AppState& state, const std::string& name);

// Links a media and a tag; an existing link is left as it is. Neither side is looked up.
[[nodiscard]] CommandResult<void> media_tag_add(AppState& state, const std::string& media_id,
                                                const std::string& tag_id);

[[nodiscard]] CommandResult<void> media_tag_remove(AppState& state, const std::string& media_id,
                                                   const std::string& tag_id);

// At most `limit` audit entries, highest id first; a negative limit answers every entry.
[[nodiscard]] CommandResult<std::vector<AuditLogRow>> audit_log_list(AppState& state, std::int64_t limit);

}  // namespace ferrolanth
