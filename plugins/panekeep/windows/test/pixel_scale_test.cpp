/*
 * Checks the pixel-scale helpers against worked numbers. ScaleForDpi and ToLogical convert
 * physical to logical pixels, and TruncateToInt32 clamps a double into int32. PlanBounds turns
 * optional logical bounds into physical values and flags.
 */
#include "pixel_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace window {
namespace {

TEST(PixelScale, LogicalFromPhysicalAt144Dpi) {
  // A window from (150, 75) to (450, 375) at 144 DPI.
  const double scale = ScaleForDpi(144);
  // 150 physical pixels give 100 logical, so the scale at 144 DPI acts as 1.5; at 120 DPI 1 gives
  // 0.8, so that scale acts as 1.25.
  EXPECT_DOUBLE_EQ(ToLogical(150, scale), 100);
  EXPECT_DOUBLE_EQ(ToLogical(75, scale), 50);
  EXPECT_DOUBLE_EQ(ToLogical(450 - 150, scale), 200);
  EXPECT_DOUBLE_EQ(ToLogical(375 - 75, scale), 200);
  // No rounding on the way back.
  EXPECT_DOUBLE_EQ(ToLogical(1, ScaleForDpi(120)), 0.8);
}

TEST(PixelScale, TruncatesTowardZeroAndStaysInRange) {
  struct Case {
    double value;
    int32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN gives 0, and values beyond either end, infinity included, clamp to that end.
  const std::vector<Case> cases = {
      {10.9, 10},
      {-2.7, -2},
      {-0.5, 0},
      {nan, 0},
      {1e20, std::numeric_limits<int32_t>::max()},
      {-1e20, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
      {2147483647.9, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.value), c.expected) << c.value;
}

TEST(PixelScale, BoundsChangeAt120Dpi) {
  struct Case {
    std::optional<double> x, y, width, height;
    BoundsChange expected;
  };
  // At scale 1.25 a value is scaled and then truncated toward zero: 10.9 gives 13.625 and so 13,
  // and -20.5 gives -25.625 and so -25. A missing x or y adds 0x2 to the base flags 0x14 and
  // zeroes both coordinates. A missing width or height adds 0x1 and zeroes both sizes.
  const std::vector<Case> cases = {
      {10.9, 20, 800.5, 600, {13, 25, 1000, 750, 0x14}},
      {10.9, std::nullopt, 800.5, std::nullopt, {0, 0, 0, 0, 0x17}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {0, 0, 0, 0, 0x17}},
      {10, 20, std::nullopt, 600, {12, 25, 0, 0, 0x15}},
      {std::nullopt, 20, 800, 600, {0, 0, 1000, 750, 0x16}},
      {-10, -20.5, 1, 1.9, {-12, -25, 1, 2, 0x14}},
  };
  for (const Case& c : cases) {
    const BoundsChange got = PlanBounds(c.x, c.y, c.width, c.height, ScaleForDpi(120));
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.cx, c.expected.cx);
    EXPECT_EQ(got.cy, c.expected.cy);
    EXPECT_EQ(got.flags, c.expected.flags);
  }
}

}  // namespace
}  // namespace window
