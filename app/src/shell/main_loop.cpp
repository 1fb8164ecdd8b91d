/*
 * Work is queued as a one-shot idle source on the default main context. The source owns the
 * heap-held callable and deletes it through the destroy notify.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

namespace ferrolanth {

void post_to_main_loop(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<Work*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer p) { delete static_cast<Work*>(p); });
  g_source_attach(source, nullptr);
  // Once attached, the context holds its own reference, so the source lives until it has run.
  g_source_unref(source);
}

}  // namespace ferrolanth
