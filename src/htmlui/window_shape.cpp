/*
 * A cairo region is copied into X rectangles and set through the Shape extension as both the
 * bounding and the input shape; clearing removes both again. The requests go straight to Xlib, so
 * each function flushes them itself.
 */
#include "htmlui/window_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

namespace htmlui {
namespace {

// The X window under a realized GTK window on X; null elsewhere.
GdkWindow* XWindowOf(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  return gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdkWindow : nullptr;
}

}  // namespace

bool SetWindowShape(GtkWindow* window, const cairo_region_t* shown) {
  GdkWindow* gdkWindow = XWindowOf(window);
  if (!gdkWindow) return false;
  // A count of zero is valid and sets an empty shape, which hides everything; that differs from
  // having no shape, which ClearWindowShape restores.
  const int count = cairo_region_num_rectangles(shown);
  std::vector<XRectangle> rectangles(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(shown, k, &r);
    // XRectangle has 16-bit fields, so positions must lie within -32768 to 32767 and sizes within
    // 65535.
    rectangles[static_cast<std::size_t>(k)] = {static_cast<short>(r.x), static_cast<short>(r.y),
                                               static_cast<unsigned short>(r.width),
                                               static_cast<unsigned short>(r.height)};
  }
  Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
  const Window xid = GDK_WINDOW_XID(gdkWindow);
  // The bounding shape also cuts input; the input shape says so to servers
  // that keep the two apart.
  for (const int kind : {ShapeBounding, ShapeInput})
    XShapeCombineRectangles(display, xid, kind, 0, 0, rectangles.data(), count, ShapeSet, YXBanded);
  XFlush(display);
  return true;
}

void ClearWindowShape(GtkWindow* window) {
  GdkWindow* gdkWindow = XWindowOf(window);
  if (!gdkWindow) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
  const Window xid = GDK_WINDOW_XID(gdkWindow);
  // With None as the mask, ShapeSet removes the shape and the window gets its default rectangle
  // back.
  for (const int kind : {ShapeBounding, ShapeInput}) XShapeCombineMask(display, xid, kind, 0, 0, None, ShapeSet);
  XFlush(display);
}

}  // namespace htmlui
