// lib/import_media.hpp
// The body of the `import_media` command: one file of the user's file system becomes a new media
// of the open vault. The file is recognised by its first bytes, refused when an active media has
// the same SHA-256, encrypted into "objects", given a sealed JPEG thumbnail in "thumbnails" when
// one can be made, recorded as a media row with the audit row "media_import", and the catalogue is
// saved. An import that fails before its row is inserted removes the object and thumbnail files
// it created (and nothing else); once the row is in, the files are the media's, and the row stays
// in memory for the next save even when the audit row or this save fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/posix_file.hpp"
#include "lib/command_result.hpp"

namespace ferrolanth {

struct AppState;

// The media name of a source path: its last component without the last extension
// ("IMG_0042.JPG" -> "IMG_0042", "archive.tar.gz" -> "archive.tar"); a name without a dot or
// whose only dot leads (".hidden") stays whole; "name." loses the dot. None without a file name.
[[nodiscard]] std::optional<std::string> media_name_of(std::string_view source_path);

// Imports `source_path` into `category_id` (and `album_id`, neither looked up); answers the new
// media id. Texts: "coffre verrouillé" (no key, folder or database); the sniffing texts "type de
// fichier non pris en charge" and "erreur disque"; "lecture du fichier impossible" (the hash);
// "ce fichier est déjà présent dans le coffre"; the display text of a StorageError of the object;
// the database's message; the errors of append_audit and save_snapshot. A thumbnail that cannot
// be made leaves the media without one. Takes master_key, then vault_dir (copies, released), then
// db for the duplicate check (released), then db again from the row to the end: the hashing, the
// encryption and the thumbnail hold no mutex. A lock that falls meanwhile (vault_lock from the
// page, or a USB watcher) stops the hashing or the encryption at the next MiB: master_key is
// looked at before each one, and once it is gone (or holds another key) the import answers
// "coffre verrouillé", having removed the files it created. `ffmpeg` is the program path for
// video thumbnails.
// Besides the calling thread: the object's chunks are sealed on a few threads, and the thumbnail's
// picture is made on one more while the source is hashed and written (a video's frame from the
// sniffing on, a photo's from the duplicate check on); it is stored only after the object was
// written, and an import that ends sooner throws it away (stopping ffmpeg). None of them touches
// the state or its mutexes; the check for a lock runs on the calling thread. The object and the
// thumbnail, and the folders that gained them, are flushed before the save that names them: a
// failed flush of the object answers "erreur disque", of the thumbnail leaves the media without one. The vault's files are created, written and removed through `ops`
// (the sealer threads among them), which tests replace to fail like a full disk.
[[nodiscard]] CommandResult<std::string> import_media(AppState& state, const std::filesystem::path& ffmpeg,
                                                      const std::string& category_id,
                                                      const std::optional<std::string>& album_id,
                                                      const std::string& source_path,
                                                      FileOps& ops = system_file_ops());

}  // namespace ferrolanth
