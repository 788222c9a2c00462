// Placement of the host window: the outer rectangle, in screen pixels, that
// gives a client area of width by height pixels at 96 DPI scaled to the
// screen's DPI, centred on a reference rectangle and kept inside the work area.
#pragma once

#include <cstdint>

namespace htmlui {

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

// The far edges are clamped first, then the near ones, so a window larger
// than the work area keeps its left and top edges on the work area's and
// overhangs to the right and bottom. The window is frameless: its outer size
// is its client size.
RECT CentreWindowRect(std::int32_t width, std::int32_t height, std::int32_t dpiX, std::int32_t dpiY,
                      const RECT& reference, const RECT& workArea);

}  // namespace htmlui
