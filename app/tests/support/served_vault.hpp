// support/served_vault.hpp
// A vault open for the `media` scheme, as its tests and the listener's share it: a category "c",
// a 1000-byte video without thumbnail (no ffmpeg here) and a JPEG photo with one, imported the
// way the program imports them, and an app handle that finds the vault's state as the
// framework's would (the fixture keeps owning it).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "catcmds/unlocked_vault.hpp"
#include "lib/import_media.hpp"
#include "support/media_cases.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth::test {

struct ServedVault {
  explicit ServedVault(const std::string& photo_jpeg) {
    app->state().manage(std::shared_ptr<AppState>(std::shared_ptr<void>(), &vault.state));
    vault.add_category("c", 0);
    content = video_content(1000, 1);
    video_id = import("clip.mp4", content);
    photo_id = import("photo.jpg", photo_jpeg);
  }

  // Imports `bytes` as a file of that name into "c"; throws on failure.
  std::string import(const std::string& name, const std::string& bytes) {
    write_bytes(sources / name, bytes);
    return import_file(sources / name);
  }

  std::string import_file(const std::filesystem::path& source) {
    auto id = import_media(vault.state, sources / "no-ffmpeg", "c", std::nullopt, source.string());
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }

  UnlockedVault vault;
  TempDir sources;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::string content, video_id, photo_id;
};

}  // namespace ferrolanth::test
