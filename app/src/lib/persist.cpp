// Saving the catalogue after a change.
#include "common/try.hpp"
#include "db/snapshot.hpp"
#include "lib/catalogue_frame.hpp"

namespace ferrolanth {

CommandResult<void> persist(AppState& state) {
  // One mutex at a time: the key and the folder are copied out, then the save runs with `db` held.
  KeyBytes key;
  {
    auto master_key = state.master_key.lock();
    if (!master_key->has_value()) return std::unexpected(kVaultLocked);
    key = **master_key;
  }
  std::filesystem::path folder;
  {
    auto vault_dir = state.vault_dir.lock();
    if (!vault_dir->has_value()) return std::unexpected(kVaultLocked);
    folder = **vault_dir;
  }
  auto db = state.db.lock();
  if (!db->has_value()) return std::unexpected(kVaultLocked);
  return save_snapshot(**db, folder, key, state.file_ops);
}

}  // namespace ferrolanth
