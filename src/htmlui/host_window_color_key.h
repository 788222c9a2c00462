// A colour key on the host window: wherever the page shows exactly that
// colour, the window is not there. The screen shows what lies beneath it,
// and the pointer's clicks go to what lies beneath.
//
// The window's X shape (its bounding and its input region) leaves out the
// key-coloured pixels of the page as last rendered. A snapshot of the page
// is taken a little after each paint of the window (several paints in a
// row cost one snapshot, one at a time), so the shape follows the page as
// it changes, with a lag of a frame or two. Until the first snapshot the
// window is whole.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "htmlui/host_window_handle.h"

namespace htmlui {

// Makes `colorRef` (0x00BBGGRR, red in the low byte) the window's colour
// key, in place of any key it had. The key lasts as long as the window; the
// window need not be shown yet, nor its page loaded. False, and nothing
// changes, for a window that is not a host window.
bool SetHostWindowColorKey(HWND window, std::uint32_t colorRef);

// The window has been given a colour key.
bool HasHostWindowColorKey(HWND window);

}  // namespace htmlui
