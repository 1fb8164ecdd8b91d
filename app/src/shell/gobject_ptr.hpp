// shell/gobject_ptr.hpp
// One owner for a GObject reference held by a C++ object (g_autoptr covers function scopes).
#pragma once

#include <glib-object.h>

#include <memory>

namespace ferrolanth {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference; adopt() takes a reference the caller already owns, share() adds one.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GPtr<T> adopt(T* object) {
  return GPtr<T>(object);
}

template <class T>
GPtr<T> share(T* object) {
  if (object) g_object_ref(object);
  return GPtr<T>(object);
}

}  // namespace ferrolanth
