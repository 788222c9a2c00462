// Lets the UI thread's main loop poll without sleeping for a short while
// after the bridge has served a page: a page that calls window.external in
// a loop sends its next request a few microseconds after its reply, and a
// main loop asleep by then pays a wake-up per call, which on an idle machine
// costs far more than the call. Every source of the context stays in the
// poll, so worker threads' calls, the window and other pages are served as
// soon as they are ready, spin or not.
//
// UI thread only (the thread that iterates the default main context).
#pragma once

#include <chrono>

namespace htmlui {

// The default main context's next polls, until spin has passed, first look
// without sleeping. Installs the context's poll function on first use.
void SpinMainLoopFor(std::chrono::microseconds spin);

}  // namespace htmlui
