// The program's one top-level window: borderless, filled by the document
// site, run by a loop of its own until its close flag is set.
//
// UI thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "com/hresult.h"
#include "htmlui/host_window_handle.h"
#include "htmlui/host_window_rect.h"
#include "scriptable/scriptable_object.h"

typedef struct _GtkWidget GtkWidget;

namespace htmlui {

class DocumentSite;

// Fixed by RunHostWindow for the window's whole life.
struct HostWindowParams {
  const char* pagePath;
  scriptable::ScriptableObject* scriptObject;
  std::uint8_t* closeFlag;
};

// One per host window, from creation to destruction.
struct HostWindowData {
  DocumentSite* site;                          // holds the site's first reference
  scriptable::ScriptableObject* scriptObject;  // not owned
  GtkWidget* savedFocus;                       // weak; null when none was saved
  std::uint8_t* closeFlag;
};

// Makes the windowing system usable (GTK on the display of $DISPLAY) and
// names the windows' class after the build's STUB_WINDOW_CLASS ("HTMLUI"
// unless the product names its own). Once true it stays true; a failure can
// be tried again.
bool RegisterHostWindowClass();

// Shows the page in a new host window and runs the window's loop until the
// close flag is set (a close request of the window manager, or the script
// object's closeWindow); then destroys the window. False, with no loop run,
// when the window cannot be made (no class, a null page path, a page or
// document that cannot be loaded).
bool RunHostWindow(const char* pagePath, scriptable::ScriptableObject* scriptObject);

// The record of a host window; null for any other window. How closeWindow
// finds the close flag.
HostWindowData* GetHostWindowData(HWND window);

// The outer rectangle, in screen pixels, for a client area of width by
// height pixels at 96 DPI: scaled by the monitor's scale (96 DPI per unit of
// scale), centred on the work area of the monitor under the pointer (on the
// owner window when there is one) and clamped into that work area. Moves
// nothing.
RECT ComputeHostWindowRect(HWND window, std::int32_t width, std::int32_t height);

// Applies a rectangle from ComputeHostWindowRect to the window (it neither
// raises nor activates it).
void SetHostWindowRect(HWND window, const RECT& rect);

// The client rectangle in screen pixels, {0, 0, width, height}. A window
// that has never been given a rectangle is empty (0 by 0), as the window
// starts; GTK itself cannot make a window smaller than 1 by 1. False for a
// window that is not a host window.
bool GetHostClientRect(HWND window, RECT* rect);

}  // namespace htmlui
