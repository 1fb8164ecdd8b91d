// media/media_state.hpp
// An AppState unlocked over a temporary vault folder, with rows added straight into its
// catalogue, for the token, scheme and import tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "crypto/key_bytes.hpp"
#include "db/database.hpp"
#include "lib/app_state.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth::test {

class UnlockedState {
 public:
  UnlockedState() {
    *state.master_key.lock() = KeyBytes(counting_key(7));
    *state.vault_dir.lock() = vault.path();
    auto db = open_catalogue_db();
    if (!db) throw std::runtime_error(db.error());
    *state.db.lock() = std::move(*db);
  }

  void add_category(const std::string& id, const std::string& level) {
    run("INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1, NULL, ?1, ?2, 0)",
        {id, level});
  }

  // An active media row; the paths need name no real file unless a test serves it.
  void add_media(const std::string& id, const std::string& category_id, const std::string& object_path = "o",
                 std::optional<std::string> thumbnail_path = std::nullopt, const std::string& mime = "image/jpeg") {
    run("INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, "
        "original_hash, size_bytes, favorite, imported_at, deleted_at) "
        "VALUES (?1, ?2, NULL, 'photo', NULL, 0, ?3, ?4, ?5, ?1, 0, 0, 0, NULL)",
        {id, category_id, mime, object_path, thumbnail_path});
  }

  void trash(const std::string& media_id) { run("UPDATE media SET deleted_at = 1 WHERE id = ?1", {media_id}); }

  void run(std::string_view sql, std::initializer_list<Param> params) {
    auto db = state.db.lock();
    auto done = (*db)->execute(sql, params);
    if (!done) throw std::runtime_error(done.error());
  }

  // Empties the members as a lock does (the map included), without audit or save.
  void forget_vault() {
    state.master_key.lock()->reset();
    state.vault_dir.lock()->reset();
    state.usb_dir.lock()->reset();
    state.db.lock()->reset();
    state.media_tokens.lock()->clear();
  }

  std::filesystem::path operator/(std::string_view name) const { return vault / name; }
  KeyBytes key() { return **state.master_key.lock(); }

  TempDir vault;
  std::shared_ptr<AppState> shared = std::make_shared<AppState>();
  AppState& state = *shared;
};

}  // namespace ferrolanth::test
