#include "hidden_title_bar.h"

namespace window {

Edges HiddenTitleBarClientArea(Edges proposed, Edges frame, bool maximized, bool windows11) {
  Edges r = proposed;
  r.left -= frame.left;
  r.right -= frame.right;
  r.bottom -= frame.bottom;
  if (maximized) {
    r.top += frame.bottom;
  } else if (windows11) {
    r.top += 1;
  }
  return r;
}

int32_t HiddenTitleBarHitTest(int32_t default_hit, int32_t x, int32_t y, Edges window,
                              int32_t inset, int32_t corner_width) {
  if (default_hit != kHitClient) return default_hit;
  if (y >= window.top + inset) return default_hit;
  if (x < window.left + corner_width) return kHitTopLeft;
  if (x < window.right - corner_width) return kHitTop;
  return kHitTopRight;
}

}  // namespace window
