// lib/app_handle.hpp
// The seam between the GUI-free back end and the framework layer (shell/). The framework owns one
// AppHandle per application: it keeps the managed values, found by their type, and delivers named
// events to every web view of the application. Tests use a handle that records the events.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace ferrolanth {

// Managed values keyed by type. The first value managed for a type stays; managing another value of
// the same type is ignored and answers false. Thread-safe; the values themselves guard their own
// state (AppState has its mutexes, FfmpegPath never changes).
class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The managed value of type T, or null when none is managed. The pointer stays valid as long as
  // the ManagedState does (values are never removed).
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A handle owned by a std::shared_ptr is kept alive by the USB watchers that it starts; one owned
// otherwise must outlive them (the framework's handle lives as long as the process).
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  ManagedState& state() { return state_; }
  const ManagedState& state() const { return state_; }

  // Sends the event `name` with the JSON text `payload_json` to every listener of every web view.
  // Callable from any thread: the framework hands delivery to its main loop. Answers false when the
  // event could not be sent; senders may ignore that.
  virtual bool emit(std::string_view name, std::string_view payload_json) = 0;

 private:
  ManagedState state_;
};

}  // namespace ferrolanth
