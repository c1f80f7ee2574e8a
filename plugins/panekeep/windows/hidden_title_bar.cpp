#include "hidden_title_bar.h"

#include <algorithm>
#include <limits>

namespace window {
namespace {

// Edges near the ends of the 32-bit range are reachable ("setBounds" clamps to it), so every
// sum is taken in 64 bits and an edge that would leave the range stops at its end.
int32_t Clamped(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

Edges HiddenTitleBarClientArea(Edges proposed, Edges frame, bool maximized, bool windows11) {
  int64_t top = proposed.top;
  if (maximized) {
    top += frame.bottom;
  } else if (windows11) {
    top += 1;
  }
  return Edges{Clamped(int64_t{proposed.left} - frame.left), Clamped(top),
               Clamped(int64_t{proposed.right} - frame.right),
               Clamped(int64_t{proposed.bottom} - frame.bottom)};
}

int32_t HiddenTitleBarHitTest(int32_t default_hit, int32_t x, int32_t y, Edges window,
                              int32_t inset, int32_t corner_width) {
  if (default_hit != kHitClient) return default_hit;
  if (y >= int64_t{window.top} + inset) return default_hit;
  if (x < int64_t{window.left} + corner_width) return kHitTopLeft;
  if (x < int64_t{window.right} - corner_width) return kHitTop;
  return kHitTopRight;
}

}  // namespace window
