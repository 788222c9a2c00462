// The download page's progress bar as a user sees it on the screen.
#pragma once

#include "e2e/x11_probe.h"
#include "support/screen_picture.h"

namespace testing_support {

// The bar as the page set's style sheet lays it out: a 440-pixel track at
// 98, 262 of the window, 10 pixels high, its value blue-green on grey.
inline constexpr int kBarLeft = 98, kBarRow = 267, kBarWidth = 440;

// The value's length: the run of pixels along the bar's middle row whose
// blue is well above their red.
inline int BarLength(const ScreenPicture& picture, const X11Probe::Placement& window) {
  int length = 0;
  for (int x = kBarLeft; x < kBarLeft + kBarWidth; ++x) {
    const auto [r, g, b] = picture.At(window.x + x, window.y + kBarRow);
    if (b - r > 80) ++length;
  }
  return length;
}

}  // namespace testing_support
