/*
 * Converts between logical and physical pixels and turns an optional position and size into one
 * SetWindowPos plan.
 */
#include "pixel_scale.h"

#include <cmath>
#include <limits>

namespace window {

// For example, 144 dpi gives a scale of 1.5.
double ScaleForDpi(uint32_t dpi) { return static_cast<double>(dpi) / 96.0; }

int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  double whole = std::trunc(value);
  // Compared after truncation: 3e9 becomes INT32_MAX, and -2.7 becomes -2.
  if (whole <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(whole);
}

BoundsChange PlanBounds(std::optional<double> x, std::optional<double> y,
                        std::optional<double> width, std::optional<double> height, double scale) {
  BoundsChange change;
  // Every plan leaves the z-order and activation untouched.
  change.flags = kPosNoZOrder | kPosNoActivate;
  if (x && y) {
    change.x = ToPhysical(*x, scale);
    change.y = ToPhysical(*y, scale);
  } else {
    // With x given but y absent, no move is made and x and y stay 0.
    change.flags |= kPosNoMove;
  }
  if (width && height) {
    change.cx = ToPhysical(*width, scale);
    change.cy = ToPhysical(*height, scale);
  } else {
    change.flags |= kPosNoSize;
  }
  return change;
}

}  // namespace window
