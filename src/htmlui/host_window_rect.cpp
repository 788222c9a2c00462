#include "htmlui/host_window_rect.h"

#include <algorithm>

namespace htmlui {

RECT CentreWindowRect(std::int32_t width, std::int32_t height, std::int32_t dpiX, std::int32_t dpiY,
                      const RECT& reference, const RECT& workArea) {
  // 32-bit arithmetic, product first, quotient truncated toward zero.
  const std::int32_t w = width * dpiX / 96;
  const std::int32_t h = height * dpiY / 96;
  std::int32_t right = (reference.left + reference.right + w) / 2;
  std::int32_t bottom = (reference.top + reference.bottom + h) / 2;
  right = std::min(right, workArea.right);
  bottom = std::min(bottom, workArea.bottom);
  const std::int32_t left = std::max(right - w, workArea.left);
  const std::int32_t top = std::max(bottom - h, workArea.top);
  return {left, top, left + w, top + h};
}

}  // namespace htmlui
