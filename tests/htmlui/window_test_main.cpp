// Window tests run on an X server of their own, with the windowing system
// set up once for the whole program, as the entry point does. Programs built
// with STUB_TEST_WINDOW_MANAGER also get a window manager of their own, for
// what only a manager does: stacking, frames, focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "htmlui/host_window.h"
#include "support/xvfb_server.h"
#if STUB_TEST_WINDOW_MANAGER
#include "support/window_manager.h"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (test discovery at build time) needs no server.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // No accessibility bus on a bare server: keep GTK and WebKit from asking.
  setenv("NO_AT_BRIDGE", "1", 1);
  testing_support::XvfbServer server;
  if (server.display().empty()) {
    std::fprintf(stderr, "window tests: Xvfb did not start\n");
    return 1;
  }
#if STUB_TEST_WINDOW_MANAGER
  testing_support::WindowManager manager;
  if (!manager.ready()) {
    std::fprintf(stderr, "window tests: no window manager (openbox) on %s\n", server.display().c_str());
    return 1;
  }
#endif
  if (!htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "window tests: no display on %s\n", server.display().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
