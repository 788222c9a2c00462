#include "htmlui/host_window_rect.h"

#include <algorithm>
#include <limits>

namespace htmlui {

RECT CentreWindowRect(std::int32_t width, std::int32_t height, std::int32_t dpiX, std::int32_t dpiY,
                      const RECT& reference, const RECT& workArea) {
  // The page picks width and height: in 64 bits no product overflows, and the
  // quotient still truncates toward zero as 32-bit arithmetic would. A size
  // is kept to what a width or height can hold, so that the far edge minus
  // the near one never overflows for the window's callers either.
  const auto fit = [](std::int64_t v) {
    return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
  };
  const std::int64_t w = fit(std::int64_t{width} * dpiX / 96);
  const std::int64_t h = fit(std::int64_t{height} * dpiY / 96);
  std::int64_t right = (std::int64_t{reference.left} + reference.right + w) / 2;
  std::int64_t bottom = (std::int64_t{reference.top} + reference.bottom + h) / 2;
  right = std::min<std::int64_t>(right, workArea.right);
  bottom = std::min<std::int64_t>(bottom, workArea.bottom);
  const std::int64_t left = std::max<std::int64_t>(right - w, workArea.left);
  const std::int64_t top = std::max<std::int64_t>(bottom - h, workArea.top);
  // The near edges lie on the work area; a far edge beyond the largest
  // coordinate stops there.
  return {static_cast<std::int32_t>(fit(left)), static_cast<std::int32_t>(fit(top)),
          static_cast<std::int32_t>(fit(left + w)), static_cast<std::int32_t>(fit(top + h))};
}

}  // namespace htmlui
