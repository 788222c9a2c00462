// What the installer's window tests share: an X server and a window manager
// of the test program's own, and the one-page page sets they pack.
#pragma once

#include <memory>
#include <string>

#include "support/window_manager.h"
#include "support/xvfb_server.h"

namespace testing_support {

class InstallerDesktop {
 public:
  // `networkNamespace`: see XvfbServer.
  explicit InstallerDesktop(const char* networkNamespace = nullptr)
      : xvfb_(std::make_unique<XvfbServer>(1280, 1024, networkNamespace)),
        windowManager_(xvfb_->display().empty() ? nullptr : std::make_unique<WindowManager>()) {}

  // Empty when both run, else what is missing.
  std::string Problem() const {
    if (xvfb_->display().empty()) return "Xvfb did not start (xvfb, scripts/deps)";
    if (!windowManager_->ready()) return "openbox did not start (scripts/deps)";
    return {};
  }

 private:
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<WindowManager> windowManager_;
};

// A page that runs `script` once loaded.
inline std::string PageRunning(const std::string& script) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>loading</title><script>\nfunction start() {\n" +
         script + "\n}\n</script></head><body onload=\"start()\">page</body></html>\n";
}

}  // namespace testing_support
