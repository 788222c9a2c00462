// Window tests run on an X server of their own, with the windowing system
// set up once for the whole program, as the entry point does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "htmlui/host_window.h"
#include "support/xvfb_server.h"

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
  if (!htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "window tests: no display on %s\n", server.display().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
