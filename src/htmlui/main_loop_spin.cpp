/*
 * Arming stores a deadline, and the poll function installed in GLib's default context looks for
 * ready descriptors without sleeping until that deadline, then falls back to the poll function it
 * replaced.
 */
#include "htmlui/main_loop_spin.h"

#include <glib.h>
#include <poll.h>

#include "webext/bridge_channel.h"

namespace htmlui {
namespace {

using Clock = std::chrono::steady_clock;

// Only the UI thread iterates the default context, and only it arms the
// spin: no lock.
Clock::time_point gSpinUntil;
GPollFunc gSleepingPoll = nullptr;

gint PollAfterSpinning(GPollFD* fds, guint count, gint timeout) {
  const Clock::time_point now = Clock::now();
  // A timeout of zero already asks for a look without sleeping, so spinning would only delay the
  // loop.
  if (timeout != 0 && now < gSpinUntil) {
    static_assert(sizeof(GPollFD) == sizeof(pollfd), "GLib's poll records are the system's");
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(gSpinUntil - now);
    const int ready = webext::PollWithoutSleeping(reinterpret_cast<pollfd*>(fds), count, left);
    if (ready != 0) return ready;
  }
  return gSleepingPoll(fds, count, timeout);
}

}  // namespace

void SpinMainLoopFor(std::chrono::microseconds spin) {
  spin = webext::UsefulSpin(spin);
  if (spin.count() == 0) return;
  GMainContext* context = g_main_context_default();
  // Done once only: a second pass would save PollAfterSpinning as its own fallback, and it would
  // call itself without end.
  if (!gSleepingPoll) {
    gSleepingPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, PollAfterSpinning);
  }
  gSpinUntil = Clock::now() + spin;
}

}  // namespace htmlui
