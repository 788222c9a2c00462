// Waiting for a condition of the UI thread (a window placed, a shape taken
// effect) by running its main context, never by sleeping.
#pragma once

#include <glib.h>

#include <functional>

namespace testing_support {

// Iterates the default main context until the condition holds or the time
// is up; the condition's last answer. The limit only ever fails a test.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 5000) {
  bool expired = false;
  const guint limit = g_timeout_add(
      limitMs, [](gpointer p) -> gboolean { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &expired);
  // Conditions of the X server change without an event of ours: look again often.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool holds;
  while (!(holds = condition()) && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(limit);
  return holds;
}

}  // namespace testing_support
