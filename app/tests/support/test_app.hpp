// support/test_app.hpp
// A headless application for tests of the commands: a recording handle that manages one empty
// AppState and an FfmpegPath, as the framework does once it runs, plus a vault made with small
// Argon2id costs (the header carries them, so unlocking it is fast).
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "db/snapshot.hpp"
#include "lib/app_state.hpp"
#include "support/eventually.hpp"
#include "support/invoke.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace ferrolanth::test {

inline constexpr Argon2Costs kFastCosts{64, 1, 1};
inline constexpr const char* kPassword = "correct horse battery staple";

// Owned by a shared_ptr so that the USB watchers it starts may outlive the test body safely.
inline std::shared_ptr<RecordingAppHandle> make_app() {
  auto app = std::make_shared<RecordingAppHandle>();
  app->state().manage(std::make_shared<AppState>());
  app->state().manage(std::make_shared<FfmpegPath>(FfmpegPath{"ffmpeg"}));
  return app;
}

inline AppState& state_of(AppHandle& app) { return *app.state().try_get<AppState>(); }

// The rows of "vault.db.enc" in `vault_dir`, read with the key of the test password and the key
// file of `usb_dir`.
inline VaultSnapshot snapshot_of(const std::filesystem::path& vault_dir, const std::filesystem::path& usb_dir) {
  auto key = open_vault(vault_dir, usb_dir, kPassword);
  if (!key) throw std::runtime_error("cannot open the test vault");
  auto db = open_catalogue_db();
  if (!db) throw std::runtime_error(db.error());
  if (auto loaded = load_snapshot(*db, vault_dir, *key); !loaded) throw std::runtime_error(loaded.error());
  auto rows = read_snapshot(*db);
  if (!rows) throw std::runtime_error(rows.error());
  return *rows;
}

// A vault folder and its key folder inside one temporary folder.
struct TestVault {
  std::filesystem::path vault_dir;
  std::filesystem::path usb_dir;

  explicit TestVault(const TempDir& tmp, const std::string& name = "vault")
      : vault_dir(tmp / name), usb_dir(tmp / (name + "-usb")) {
    if (!create_vault_with_costs(vault_dir, usb_dir, kPassword, kFastCosts))
      throw std::runtime_error("cannot create the test vault");
  }

  // The arguments of vault_unlock.
  std::string unlock_args(const std::string& password = kPassword) const {
    return nlohmann::json{{"vaultDir", vault_dir.string()}, {"usbDir", usb_dir.string()}, {"password", password}}
        .dump();
  }

  VaultSnapshot snapshot() const { return snapshot_of(vault_dir, usb_dir); }

  // The event of the newest audit row of "vault.db.enc".
  std::string last_audit_event() const {
    const auto rows = snapshot().audit_log;
    const auto newest = std::ranges::max_element(rows, {}, &AuditLogRow::id);
    return newest == rows.end() ? std::string() : newest->event;
  }
};

// An application with one test vault, unlocked by the constructor. Unpack it in a test with
// `auto& [tmp, app, vault] = open;`.
struct OpenVault {
  TempDir tmp;
  std::shared_ptr<RecordingAppHandle> app = make_app();
  TestVault vault{tmp};

  OpenVault() {
    auto unlocked = invoke(*app, "vault_unlock", vault.unlock_args());
    if (!unlocked.ok()) throw std::runtime_error("cannot unlock the test vault: " + unlocked.error());
  }
};

// Puts one media token valid for a minute into the state's map.
inline void add_token(AppState& state, const std::string& token = "token") {
  state.media_tokens.lock()->emplace(token, MediaTokenEntry{"media", unix_now() + 60});
}

// Whether all five members are empty, as at start-up.
inline bool is_cleared(AppState& state) {
  return !state.master_key.lock()->has_value() && !state.db.lock()->has_value() &&
         !state.vault_dir.lock()->has_value() && !state.usb_dir.lock()->has_value() &&
         state.media_tokens.lock()->empty();
}

// JSON text of an object, for argument payloads: args({{"mediaId", id}, {"rating", 3}}).
inline std::string args(const nlohmann::json& object) { return object.dump(); }

}  // namespace ferrolanth::test
