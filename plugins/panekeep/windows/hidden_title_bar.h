#ifndef PANEKEEP_HIDDEN_TITLE_BAR_H_
#define PANEKEEP_HIDDEN_TITLE_BAR_H_

// Frame decisions of the hidden title bar, in plain values so they can be checked for every
// Windows build without a window. The message hook feeds them the rectangles it reads.

#include <cstdint>

namespace window {

// A rectangle in physical pixels, laid out like the system's RECT.
struct Edges {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  friend bool operator==(const Edges& a, const Edges& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};

// Hit-test answers the top strip can give, with the system's values.
inline constexpr int32_t kHitClient = 1;
inline constexpr int32_t kHitTop = 12;
inline constexpr int32_t kHitTopLeft = 13;
inline constexpr int32_t kHitTopRight = 14;

// The client area the window gets from the proposed window rectangle when the caption is hidden.
// `frame` is the empty rectangle grown by the window's own style at its DPI (left and top come
// out negative). Sides and bottom keep the system border; the caption goes away. A maximized
// window hangs past the monitor edge by the border thickness, so its top moves down by that much;
// Windows 11 keeps a one-pixel border of its own at the top of a normal window.
Edges HiddenTitleBarClientArea(Edges proposed, Edges frame, bool maximized, bool windows11);

// Turns the top `inset` pixel rows of the client area into the top resize border. `default_hit`
// is the system's own answer for the point (x, y) in screen coordinates; `window` is the outer
// window rectangle; `corner_width` is how far the corner zones reach in from each end.
int32_t HiddenTitleBarHitTest(int32_t default_hit, int32_t x, int32_t y, Edges window,
                              int32_t inset, int32_t corner_width);

}  // namespace window

#endif  // PANEKEEP_HIDDEN_TITLE_BAR_H_
