// The part of a top-level window that the X server shows and sends clicks
// to: its bounding and input shape, told to the server directly.
//
// Never through GDK: GDK clips its own drawing to a shape it knows, so a
// part left out would never be painted again, no paint would ask the colour
// key for the snapshot that brings it back, and a page that once showed only
// the key colour would leave the window invisible for good. Told to the server alone, the
// shape only decides what the screen shows and where clicks go; the window
// still paints whole. Without X (Wayland) there is no shape to set: every
// function here does nothing and the window stays whole.
//
// UI thread only.
#pragma once

#include <cairo.h>

typedef struct _GtkWindow GtkWindow;

namespace htmlui {

// Only `shown` (window coordinates) is on screen. An empty region hides the
// whole window from the eye and the pointer while it stays mapped. False
// when the window has no X window (not realized, or not on X).
bool SetWindowShape(GtkWindow* window, const cairo_region_t* shown);

// The window is whole again, as if it had never been shaped.
void ClearWindowShape(GtkWindow* window);

}  // namespace htmlui
