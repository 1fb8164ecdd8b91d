// db/snapshot.hpp
// The catalogue's only durable form: "vault.db.enc" in the vault folder, every row of the six
// tables as one compact JSON VaultSnapshot, sealed (nonce, XChaCha20-Poly1305 ciphertext, tag:
// the JSON length plus 40 bytes) with the data key derived from the master key with the label
// "ferrolanth-dek-db-v1".
//
// A save writes the JSON text of each row again only when the row changed since the previous
// save on the same connection: the text of every row is kept beside the connection
// (KeptContent::owned) and brought up to date from the rows that SQLite reported changed, and the
// text is sealed piece by piece as it is written, so that a change costs about what sealing and
// writing the file costs. The kept text is the catalogue in clear, as the database is, and is
// wiped when the connection closes. The bytes are those of writing every row afresh.
//
// A save never leaves the vault without a readable snapshot: the sealed bytes go to
// "vault.db.enc.tmp" beside it, which is flushed and renamed over "vault.db.enc" (see
// db/atomic_file.hpp). A temporary file left by a crash is ignored by loads and replaced by the
// next save. The writes of all saves in the process are serialised by one lock of their own,
// taken innermost: it is held only around the file replacement, never while taking another lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "crypto/key_bytes.hpp"
#include "db/atomic_file.hpp"
#include "db/database.hpp"
#include "db/records.hpp"

namespace ferrolanth {

inline constexpr const char* kSnapshotFileName = "vault.db.enc";
inline constexpr const char* kSnapshotTempFileName = "vault.db.enc.tmp";

inline constexpr const char* kSnapshotSealFailed = "chiffrement de la base de données échoué";
inline constexpr const char* kSnapshotOpenFailed = "impossible de déchiffrer la base de données";

// Every row of the six tables in snapshot order (each table in rowid order, as SQLite scans it);
// the database error text on failure. The database is not changed.
[[nodiscard]] std::expected<VaultSnapshot, std::string> read_snapshot(Database& db);

// Writes the whole catalogue of `db` as "vault.db.enc" in `vault_dir`. The caller holds whatever
// serialises the use of `db`. Errors: the database error text, "chiffrement de la base de données
// échoué", or the operating system's message for the write (the previous file then stays).
// `ops` replaces the file system calls in tests.
[[nodiscard]] std::expected<void, std::string> save_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                                             KeyView master_key, FileOps& ops = system_file_ops());

// Inserts the rows of "vault.db.enc" of `vault_dir` into `db`, a new catalogue database without
// rows, with their stored ids. Errors: the operating system's message for the read, "impossible de
// déchiffrer la base de données" (too short, another key, any byte changed), the JSON reader's
// message with its position, or the database's message for the first INSERT that fails (tables are
// filled in the order categories, albums, tags, media, media_tags, audit_log, each in list order;
// see db/snapshot_loader.hpp, whose reader thread this starts).
// After a failure the database may hold some rows and is to be discarded. The file is never
// changed.
[[nodiscard]] std::expected<void, std::string> load_snapshot(Database& db, const std::filesystem::path& vault_dir,
                                                             KeyView master_key);

// Whether "vault.db.enc" exists in `vault_dir`: false only when it is absent; the operating
// system's message when that cannot be told (the unlock must then neither load nor save, or its
// save would replace the stored catalogue with an empty one).
[[nodiscard]] std::expected<bool, std::string> snapshot_exists(const std::filesystem::path& vault_dir);

}  // namespace ferrolanth
