#include "htmlui/page_call_paint_hold.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace htmlui {
namespace {

using Clock = std::chrono::steady_clock;

// Only the UI thread serves page calls: no lock.
Clock::time_point gLastCall;
Clock::time_point gHeldSince;
guint gQuietTimer = 0;
// The windows held, each with a reference of its own.
std::vector<GdkWindow*> gHeld;

void Release() {
  for (GdkWindow* window : gHeld) {
    if (!gdk_window_is_destroyed(window)) gdk_window_thaw_updates(window);
    g_object_unref(window);
  }
  gHeld.clear();
}

gboolean OnQuietTimer(gpointer) {
  gQuietTimer = 0;
  const Clock::time_point now = Clock::now();
  const auto quietFor = now - gLastCall;
  const auto heldFor = now - gHeldSince;
  if (quietFor < kPageCallQuiet && heldFor < kPageCallHoldLimit) {
    // A call came meanwhile: the quiet time counts from it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<Clock::duration>(kPageCallQuiet - quietFor, kPageCallHoldLimit - heldFor));
    gQuietTimer = g_timeout_add(static_cast<guint>(left.count()), OnQuietTimer, nullptr);
    return G_SOURCE_REMOVE;
  }
  Release();
  return G_SOURCE_REMOVE;
}

// Every top-level window: the host window and any message box over it.
void Hold() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (!window) continue;
    gdk_window_freeze_updates(window);
    gHeld.push_back(GDK_WINDOW(g_object_ref(window)));
  }
  g_list_free(windows);
}

}  // namespace

void HoldPaintsForPageCall() {
  gLastCall = Clock::now();
  if (gQuietTimer) return;
  gHeldSince = gLastCall;
  Hold();
  gQuietTimer = g_timeout_add(static_cast<guint>(kPageCallQuiet.count()), OnQuietTimer, nullptr);
}

}  // namespace htmlui
