// catcmds/unlocked_vault.hpp
// An AppState filled the way an unlock fills it, without Argon2id: a random master key, a fresh
// temporary vault folder and a new catalogue database. Helpers read the database directly and load
// back what the last save wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "db/records.hpp"
#include "db/snapshot.hpp"
#include "lib/app_state.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth::test {

class UnlockedVault {
 public:
  UnlockedVault() {
    std::string bytes = random_bytes(kKeySize);
    Key32 raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    key_ = KeyBytes(raw);
    *state.master_key.lock() = key_;
    *state.vault_dir.lock() = folder_.path();
    auto db = open_catalogue_db();
    if (!db) throw std::runtime_error(db.error());
    *state.db.lock() = std::move(*db);
  }

  AppState state;

  const std::filesystem::path& folder() const { return folder_.path(); }
  const KeyBytes& key() const { return key_; }

  // Runs `use(Database&)` on the state's database under its mutex (the state must hold one).
  template <class Use>
  auto with_db(Use&& use) {
    auto db = state.db.lock();
    if (!db->has_value()) throw std::runtime_error("no database");
    return use(**db);
  }

  void exec(std::string_view sql, std::initializer_list<Param> params = {}) {
    with_db([&](Database& db) {
      auto done = db.execute(sql, params);
      if (!done) throw std::runtime_error(done.error());
    });
  }

  // The first column of the first row of a query, as an integer (NULL reads as -1).
  std::int64_t scalar(std::string_view sql, std::initializer_list<Param> params = {}) {
    return with_db([&](Database& db) -> std::int64_t {
      auto rows = db.query(sql, params);
      if (!rows) throw std::runtime_error(rows.error());
      if (!rows->next().value()) throw std::runtime_error("no row");
      return rows->optional_i64(0).value().value_or(-1);
    });
  }

  // Every row of the six tables as the database holds them now.
  VaultSnapshot current() {
    return with_db([](Database& db) {
      auto rows = read_snapshot(db);
      if (!rows) throw std::runtime_error(rows.error());
      return std::move(*rows);
    });
  }

  // What "vault.db.enc" holds: loaded into a database of its own and read back.
  VaultSnapshot saved() const {
    auto db = open_catalogue_db();
    if (!db) throw std::runtime_error(db.error());
    if (auto loaded = load_snapshot(*db, folder(), key_); !loaded) throw std::runtime_error(loaded.error());
    auto rows = read_snapshot(*db);
    if (!rows) throw std::runtime_error(rows.error());
    return std::move(*rows);
  }

  bool has_snapshot() const { return std::filesystem::exists(folder() / kSnapshotFileName); }

  // Empties the members the way a lock does.
  void lock() {
    state.master_key.lock()->reset();
    state.vault_dir.lock()->reset();
    state.usb_dir.lock()->reset();
    state.db.lock()->reset();
  }

  void add_category(const std::string& id, std::int64_t created_at, std::optional<std::string> parent_id = {},
                    const std::string& name = "cat", const std::string& level = "NORMAL") {
    exec("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
         {id, parent_id, name, level, created_at});
  }

  // A media row whose hash is derived from its id, so rows never collide on the active-hash index.
  void add_media(const MediaRow& m) {
    exec("INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
         "original_hash, size_bytes, favorite, imported_at, deleted_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
         {m.id, m.category_id, m.album_id, m.kind, m.name, m.rating, m.mime, m.object_path, m.thumbnail_path,
          m.original_hash, m.size_bytes, m.favorite, m.imported_at, m.deleted_at});
  }

  void add_tag(const std::string& id, const std::string& name) {
    exec("INSERT INTO tags (id, name) VALUES (?1, ?2)", {id, name});
  }
  void link(const std::string& media_id, const std::string& tag_id) {
    exec("INSERT INTO media_tags (media_id, tag_id) VALUES (?1, ?2)", {media_id, tag_id});
  }

 private:
  TempDir folder_;
  KeyBytes key_;
};

// A media row of `category_id`, imported at `imported_at`, not in the trash.
inline MediaRow media(const std::string& id, const std::string& category_id, std::int64_t imported_at,
                      const std::string& kind = "photo") {
  MediaRow m;
  m.id = id;
  m.category_id = category_id;
  m.kind = kind;
  m.mime = kind == "photo" ? "image/jpeg" : "video/mp4";
  m.object_path = "aa/" + id;
  m.original_hash = "hash-" + id;
  m.size_bytes = 100;
  m.imported_at = imported_at;
  return m;
}

template <class Rows, class Field>
auto field_of(const Rows& rows, Field field) {
  std::vector<std::decay_t<decltype(rows.front().*field)>> out;
  for (const auto& row : rows) out.push_back(row.*field);
  return out;
}

// A row of a snapshot list by id, or none.
template <class Row>
std::optional<Row> find_by_id(const std::vector<Row>& rows, std::string_view id) {
  for (const auto& row : rows)
    if (row.id == id) return row;
  return std::nullopt;
}

// The events and details of the audit rows, in id order.
inline std::vector<std::pair<std::string, std::optional<std::string>>> audit_events(const VaultSnapshot& s) {
  std::vector<AuditLogRow> rows = s.audit_log;
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& row : rows) out.emplace_back(row.event, row.detail);
  return out;
}

using Events = std::vector<std::pair<std::string, std::optional<std::string>>>;

}  // namespace ferrolanth::test
