#include "htmlui/host_window.h"

#include <gtk/gtk.h>

#include "htmlui/document_site.h"
#include "htmlui/host_window_first_paint.h"

#ifndef STUB_WINDOW_CLASS
#error "STUB_WINDOW_CLASS is a build-time setting (CMakeLists.txt)"
#endif

namespace htmlui {
namespace {

constexpr char kHostWindowDataKey[] = "htmlui-host-window-data";
constexpr char kPlacedKey[] = "htmlui-host-window-placed";
bool gClassRegistered = false;

void OnActiveChanged(GtkWindow* window, GParamSpec*, HostWindowData* data) {
  if (!gtk_window_is_active(window)) {
    // Remember where the keyboard focus was, unless it was the window itself.
    if (data->savedFocus)
      g_object_remove_weak_pointer(G_OBJECT(data->savedFocus), reinterpret_cast<gpointer*>(&data->savedFocus));
    GtkWidget* focus = gtk_window_get_focus(window);
    data->savedFocus = focus == GTK_WIDGET(window) ? nullptr : focus;
    if (data->savedFocus)
      g_object_add_weak_pointer(G_OBJECT(data->savedFocus), reinterpret_cast<gpointer*>(&data->savedFocus));
  } else if (data->savedFocus) {
    gtk_widget_grab_focus(data->savedFocus);
  }
}

// Connected after every other handler, so that a handler of the script
// object (closing disabled: minimise instead) runs first and can stop it.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, HostWindowData* data) {
  if (data->closeFlag) *data->closeFlag = 1;
  return TRUE;
}

void OnSizeAllocate(GtkWidget*, GdkRectangle*, HostWindowData* data) {
  if (data->site) data->site->Resize();
}

// The creation steps; a failure leaves clean-up to DestroyHostWindow.
bool CreateHostWindow(GtkWindow* window, const HostWindowParams& params) {
  if (!params.pagePath) return false;
  auto* data =
      new HostWindowData{new DocumentSite(window, params.scriptObject), params.scriptObject, nullptr, params.closeFlag};
  g_object_set_data(G_OBJECT(window), kHostWindowDataKey, data);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged), data);
  g_signal_connect_after(window, "delete-event", G_CALLBACK(OnDeleteEvent), data);
  g_signal_connect(window, "size-allocate", G_CALLBACK(OnSizeAllocate), data);
  if (params.scriptObject) params.scriptObject->AttachWindow(window);
  if (!data->site->CreateDocument()) return false;
  return data->site->LoadPage(params.pagePath);
}

void DestroyHostWindow(GtkWindow* window) {
  auto* data = static_cast<HostWindowData*>(g_object_get_data(G_OBJECT(window), kHostWindowDataKey));
  if (data) {
    g_signal_handlers_disconnect_by_data(window, data);
    DocumentSite* site = data->site;
    site->Detach();
    site->ClearWindow();
    site->ClearScriptObject();
    site->Release();
    if (data->scriptObject) data->scriptObject->AttachWindow(nullptr);
    if (data->savedFocus)
      g_object_remove_weak_pointer(G_OBJECT(data->savedFocus), reinterpret_cast<gpointer*>(&data->savedFocus));
    g_object_set_data(G_OBJECT(window), kHostWindowDataKey, nullptr);
    delete data;
  }
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

bool RegisterHostWindowClass() {
  if (gClassRegistered) return true;
  // X11 first, also on a Wayland desktop (its XWayland): placement, the
  // window manager's move, a later instance's activation and the colour key's
  // shape all need a desktop that lets a program place and shape its
  // windows. Wayland only where no X server can be had.
  gdk_set_allowed_backends("x11,wayland");
  gClassRegistered = gtk_init_check(nullptr, nullptr);
  // The class part of the windows' WM_CLASS, which other programs can find.
  // Set after GTK's start-up, which names the class after the program.
  if (gClassRegistered) gdk_set_program_class(STUB_WINDOW_CLASS);
  return gClassRegistered;
}

bool RunHostWindow(const char* pagePath, scriptable::ScriptableObject* scriptObject) {
  if (!gClassRegistered) return false;
  std::uint8_t closeFlag = 0;
  const HostWindowParams params{pagePath, scriptObject, &closeFlag};
  // Visible, frameless, with a taskbar entry, at the origin and as small as
  // GTK allows until the page sizes it; mapped at once, but nothing of it is
  // on screen until its page has painted.
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_decorated(window, FALSE);
  gtk_window_move(window, 0, 0);
  gtk_window_set_default_size(window, 1, 1);
  if (!CreateHostWindow(window, params)) {
    DestroyHostWindow(window);
    return false;
  }
  ConcealUntilFirstPaint(window);
  gtk_widget_show(GTK_WIDGET(window));
  // The flag is set inside a dispatch, so it is looked at after every
  // iteration and never waits for another event once set.
  GMainContext* context = g_main_context_default();
  while (!closeFlag) g_main_context_iteration(context, TRUE);
  DestroyHostWindow(window);
  return true;
}

HostWindowData* GetHostWindowData(HWND window) {
  if (!window || !GTK_IS_WINDOW(window)) return nullptr;
  return static_cast<HostWindowData*>(g_object_get_data(G_OBJECT(window), kHostWindowDataKey));
}

RECT ComputeHostWindowRect(HWND window, std::int32_t width, std::int32_t height) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  RECT reference{};
  bool referenceIsWorkArea = true;
  GtkWindow* owner = window ? gtk_window_get_transient_for(window) : nullptr;
  GdkWindow* ownerWindow = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  if (ownerWindow) {
    monitor = gdk_display_get_monitor_at_window(display, ownerWindow);
    GdkRectangle frame;
    gdk_window_get_frame_extents(ownerWindow, &frame);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    reference = {frame.x * scale, frame.y * scale, (frame.x + frame.width) * scale, (frame.y + frame.height) * scale};
    referenceIsWorkArea = false;
  } else {
    int x = 0, y = 0;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  // GDK speaks in units of the scale; the rectangle is in screen pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const RECT workArea{area.x * scale, area.y * scale, (area.x + area.width) * scale, (area.y + area.height) * scale};
  if (referenceIsWorkArea) reference = workArea;
  return CentreWindowRect(width, height, 96 * scale, 96 * scale, reference, workArea);
}

void SetHostWindowRect(HWND window, const RECT& rect) {
  g_object_set_data(G_OBJECT(window), kPlacedKey, GINT_TO_POINTER(1));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  gtk_window_move(window, rect.left / scale, rect.top / scale);
  gtk_window_resize(window, (rect.right - rect.left) / scale, (rect.bottom - rect.top) / scale);
}

bool GetHostClientRect(HWND window, RECT* rect) {
  if (!GetHostWindowData(window)) return false;
  *rect = {};
  if (!g_object_get_data(G_OBJECT(window), kPlacedKey)) return true;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  rect->right = width * scale;
  rect->bottom = height * scale;
  return true;
}

}  // namespace htmlui
