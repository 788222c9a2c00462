// Waiting for a condition of the UI thread (a window placed, a shape taken
// effect) by running its main context, never by sleeping.
#pragma once

#include <glib.h>

#include <functional>

namespace testing_support {

// A timer for a test's own looks at the screen or its windows, at the
// lowest priority: a main context dispatches only its highest ready
// priority in each turn, so a look that takes longer than its interval (a
// screen picture in a sanitizer build on a busy machine) would otherwise be
// due at every turn and keep GTK's painting and the idle callbacks, which
// run below the default priority, from ever running. At this priority a
// look waits for everything else the context has to do.
inline guint AddLookTimer(guint intervalMs, GSourceFunc look, gpointer data) {
  return g_timeout_add_full(G_PRIORITY_LOW, intervalMs, look, data, nullptr);
}

// Iterates the default main context until the condition holds or the time
// is up; the condition's last answer. The limit only ever fails a test.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 5000) {
  bool expired = false;
  const guint limit = g_timeout_add(
      limitMs, [](gpointer p) -> gboolean { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &expired);
  // Conditions of the X server change without an event of ours: look again
  // often, but only once the context has nothing else to do.
  const guint tick = AddLookTimer(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool holds;
  while (!(holds = condition()) && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(limit);
  return holds;
}

}  // namespace testing_support
