/*
 * Checks the placement arithmetic of CentreWindowRect with plain numbers and no display, by
 * running one table of sizes, DPIs and rectangles through it and comparing all four edges.
 */
#include "htmlui/host_window_rect.h"

#include <gtest/gtest.h>

namespace htmlui {
namespace {

struct RectCase {
  const char* name;
  // Width and height are before scaling, with 96 DPI as scale 1: at 144, 651 by 414 becomes 976 by
  // 621, the half pixel dropped.
  std::int32_t width, height, dpi;
  // The window is centred on reference but kept inside workArea, so the two differ in the clamping
  // rows.
  RECT reference, workArea, expected;
};

TEST(CentreWindowRect, ScalesCentresAndClampsIntoTheWorkArea) {
  const RECT screen{0, 0, 1920, 1080};
  // Two rows together fix the rounding: (0 + 200 - 101) / 2 gives 49, and (-1001 - 1 - 101) / 2
  // gives -551, so the halving comes once, after the subtraction. When a window exceeds the work
  // area, the left and top edges win. In the last row the doubled width is first capped at
  // 2147483647, then added to -2000, giving 2147481647.
  const RectCase cases[] = {
      {"96 DPI centred", 651, 414, 96, screen, screen, {634, 333, 1285, 747}},
      {"scale 2 doubles the client size", 651, 414, 192, screen, screen, {309, 126, 1611, 954}},
      {"144 DPI truncates the scaled size", 651, 414, 144, screen, screen, {472, 229, 1448, 850}},
      {"centring truncates toward zero", 101, 51, 96, {0, 0, 200, 100}, screen, {49, 24, 150, 75}},
      {"work area off the origin",
       400,
       200,
       96,
       {1920, 40, 3840, 1080},
       {1920, 40, 3840, 1080},
       {2680, 460, 3080, 660}},
      {"negative coordinates truncate toward zero",
       101,
       101,
       96,
       {-1001, -1001, -1, -1},
       {-2000, -2000, 0, 0},
       {-551, -551, -450, -450}},
      {"reference past the right edge clamps right",
       400,
       200,
       96,
       {1800, 0, 2400, 1080},
       screen,
       {1520, 440, 1920, 640}},
      {"reference past the bottom edge clamps bottom",
       400,
       200,
       96,
       {0, 1000, 1920, 1400},
       screen,
       {760, 880, 1160, 1080}},
      {"reference past the left edge clamps left", 400, 200, 96, {-600, 0, 0, 1080}, screen, {0, 440, 400, 640}},
      {"reference past the top edge clamps top", 400, 200, 96, {0, -400, 1920, 0}, screen, {760, 0, 1160, 200}},
      {"wider than the work area keeps the left edge", 2500, 200, 96, screen, screen, {0, 440, 2500, 640}},
      {"taller than the work area keeps the top edge", 400, 1500, 96, screen, screen, {760, 0, 1160, 1500}},
      {"scale 2 taller than the work area", 651, 600, 192, screen, screen, {309, 0, 1611, 1200}},
      {"a width whose scaled size overflows 32 bits overhangs in full",
       30000000,
       1,
       96,
       screen,
       screen,
       {0, 539, 30000000, 540}},
      {"a far edge beyond 32 bits stops at the largest coordinate",
       2147483647,
       1,
       192,
       screen,
       screen,
       {0, 539, 2147483647, 541}},
      {"the largest size left of the origin keeps its width",
       2147483647,
       1,
       192,
       {-2000, 0, 0, 1080},
       {-2000, 0, 0, 1080},
       {-2000, 539, 2147481647, 541}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since EXPECT_EQ lets the loop go on.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CentreWindowRect(c.width, c.height, c.dpi, c.dpi, c.reference, c.workArea), c.expected);
  }
}

}  // namespace
}  // namespace htmlui
