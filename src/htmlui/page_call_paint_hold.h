// Holds the paints of the program's windows while a page is in a run of
// window.external calls, and for a short quiet time after its last one.
//
// A paint of the web view may wait inside WebKit, up to half a second, for
// the web process to answer (after the view's size or state has changed,
// the view waits for a frame of the new state before it draws). A page
// calls window.external synchronously: its web process is blocked until the
// UI thread replies. A paint that began between two of a page's calls
// (a script that sizes the window and then calls on) therefore waited for a
// web process that was waiting for it, until WebKit's wait timed out. While
// the paints wait, the UI thread stays in its own loop, serves the page's
// calls at once, and paints once the page has gone quiet, when its web
// process is free to answer.
//
// UI thread only.
#pragma once

#include <chrono>

namespace htmlui {

// How long a page's calls must have paused before the windows paint again:
// far longer than a script takes between two calls, far shorter than a
// frame a person would miss.
constexpr std::chrono::milliseconds kPageCallQuiet{10};
// A page that never pauses that long (a poll every few milliseconds) still
// gets a paint this often; a paint then may wait, as it did before.
constexpr std::chrono::milliseconds kPageCallHoldLimit{200};

// A page call has been served (or the UI side is calling the page): the
// windows' paints wait until no call has come for kPageCallQuiet, or for
// kPageCallHoldLimit at the most. Cheap enough for every call.
void HoldPaintsForPageCall();

}  // namespace htmlui
