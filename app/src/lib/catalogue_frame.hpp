// lib/catalogue_frame.hpp
// The frame shared by the catalogue command bodies (see catalogue_commands.hpp): reaching the
// database under `db`, and saving after a change. Used only by the bodies' own .cpp files.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "db/database.hpp"
#include "lib/app_state.hpp"
#include "lib/catalogue_commands.hpp"

namespace ferrolanth {

// Runs `statements(Database&)` with `db` held for the whole call and released before returning;
// kVaultLocked when no database is open. `statements` answers a CommandResult.
template <class Statements>
auto with_database(AppState& state, Statements&& statements)
    -> std::invoke_result_t<Statements, Database&> {
  auto db = state.db.lock();
  if (!db->has_value()) return std::unexpected(std::string(kVaultLocked));
  return std::forward<Statements>(statements)(**db);
}

// The end of a changing command: its statements' outcome when they failed, otherwise (with `db`
// already released) the outcome of `persist`, carrying the statements' value on success.
template <class T>
CommandResult<T> then_persist(AppState& state, CommandResult<T> outcome) {
  if (!outcome) return outcome;
  if (auto saved = persist(state); !saved) return std::unexpected(std::move(saved).error());
  return outcome;
}

}  // namespace ferrolanth
