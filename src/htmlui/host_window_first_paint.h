// A host window is mapped from the start, but shows nothing (an empty X
// shape: no pixel on screen, no click taken) until its page's first paint
// is on it. So no frame of the window is ever the toolkit's empty
// background, nor the colour key's colour before the key has cut it away:
// the first frame a user sees is the page.
//
// When that is depends on the window: with a colour key, once the key's
// first shape that leaves some of the page visible is set (the key's code
// ends the concealment with it); without a key, at the first paint of the
// view after the page's first load has finished. A bound shows the window
// whole in any case, for a page that never paints or paints only the key.
//
// Mapped rather than kept unmapped: WebKit renders a view only while it is
// mapped, and a view mapped only at the end would show the toolkit's
// background until its first frame came. Without X (Wayland) there is no
// shape, and the window shows from the start, as before.
//
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "htmlui/host_window_handle.h"

namespace htmlui {

// The page that has shown nothing by then is shown anyway (and it is said
// on standard error).
constexpr std::chrono::milliseconds kFirstPaintBound{5000};

// Realizes the window and hides it until its first paint; the window may
// then be shown. Does nothing without X, or for a window that is not a host
// window.
void ConcealUntilFirstPaint(HWND window, std::chrono::milliseconds bound = kFirstPaintBound);

// The colour key decides when the window shows: its first shape with a
// visible part ends the concealment. Called when the key is set.
void AwaitKeyedFirstPaint(HWND window);

// Still hidden, waiting for its first paint.
bool IsConcealedUntilFirstPaint(HWND window);

// While the window is concealed and its page has finished loading, a
// number that names that load; else 0. A snapshot of the page shows its
// first paint only when this is not 0 both when it is taken and when it
// comes back, and the same: a document still loading may be blank, and
// shows a size the page has not set yet.
std::uint64_t FirstPaintCandidate(HWND window);

// The window's shape, set by the caller, now shows the page: from here on
// the window is never concealed again.
void EndFirstPaintConcealment(HWND window);

}  // namespace htmlui
