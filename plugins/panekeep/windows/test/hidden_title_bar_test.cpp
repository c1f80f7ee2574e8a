// The hidden title bar: the frame the message hook gives the runner window, the black strip it
// paints, and the resize zones of that strip. The build this machine reports is checked for real;
// the decisions for the other builds through their plain-value functions.

#include "hidden_title_bar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "os_build.h"
#include "style_plan.h"
#include "window_channel_host.h"

namespace window::testing {
namespace {

using flutter::EncodableValue;
using Kind = Reply::Kind;

// The client rectangle in screen coordinates.
RECT ClientOnScreen(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
  MapWindowPoints(window, nullptr, corners, 2);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

RECT FrameOf(HWND window) {
  RECT frame{};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)),
                           GetDpiForWindow(window));
  return frame;
}

class HiddenTitleBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Call("ensureInitialized").kind, Kind::kSuccess);
    ASSERT_EQ(host_.Call("show", Args({{"inactive", false}})).kind, Kind::kSuccess);
    WindowChannelHost::Pump(50);
    normal_client_ = ClientOnScreen(runner());
    ASSERT_EQ(SetStyle("hidden"), Kind::kSuccess);
    WindowChannelHost::Pump(50);
  }
  Kind SetStyle(const char* style) {
    return host_
        .Call("setTitleBarStyle", Args({{"style", style}, {"windowButtonVisibility", true}}))
        .kind;
  }
  HWND runner() const { return host_.runner(); }
  void Repaint() {
    RedrawWindow(runner(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    WindowChannelHost::Pump(100);
  }

  WindowChannelHost host_;
  RECT normal_client_{};
};

TEST_F(HiddenTitleBar, ClientAreaReachesTheTopEdgeAndKeepsTheOtherBorders) {
  RECT window_rect{};
  GetWindowRect(runner(), &window_rect);
  const RECT frame = FrameOf(runner());
  const RECT client = ClientOnScreen(runner());
  const bool windows11 = OsBuild() >= kWindows11Build;
  EXPECT_EQ(client.top, window_rect.top + (windows11 ? 1 : 0));
  EXPECT_EQ(client.left, window_rect.left - frame.left);
  EXPECT_EQ(client.right, window_rect.right - frame.right);
  EXPECT_EQ(client.bottom, window_rect.bottom - frame.bottom);
  EXPECT_LT(client.top, normal_client_.top);

  // Back to the system's title bar: the caption returns.
  ASSERT_EQ(SetStyle("normal"), Kind::kSuccess);
  const RECT again = ClientOnScreen(runner());
  EXPECT_GT(again.top, window_rect.top);
}

TEST_F(HiddenTitleBar, MaximizedLosesTheBottomBorderAtTheTopAndFullScreenIsAllClient) {
  ASSERT_EQ(host_.Call("maximize").kind, Kind::kSuccess);
  ASSERT_TRUE(WindowChannelHost::PumpUntil([&] { return IsZoomed(runner()) != FALSE; }));
  RECT window_rect{};
  GetWindowRect(runner(), &window_rect);
  const RECT frame = FrameOf(runner());
  EXPECT_EQ(ClientOnScreen(runner()).top, window_rect.top + frame.bottom);

  ASSERT_EQ(host_.Call("setFullScreen", Args({{"value", true}})).kind, Kind::kSuccess);
  GetWindowRect(runner(), &window_rect);
  const RECT client = ClientOnScreen(runner());
  EXPECT_TRUE(EqualRect(&client, &window_rect));
}

TEST_F(HiddenTitleBar, TheTopPixelRowIsPaintedBlackAboveTheView) {
  if (OsBuild() >= kWindows11Build) GTEST_SKIP() << "Windows 11 keeps its own top border";
  // The view starts one pixel down and covers the rest of the client area.
  RECT view{};
  GetWindowRect(host_.view(), &view);
  const RECT client = ClientOnScreen(runner());
  EXPECT_EQ(view.top, client.top + 1);
  EXPECT_EQ(view.bottom, client.bottom);
  EXPECT_EQ(view.left, client.left);
  EXPECT_EQ(view.right, client.right);

  // Read back what the window shows: row 0 is the strip, row 1 the top of the view.
  constexpr COLORREF kViewColour = RGB(40, 160, 220);
  host_.PaintView(kViewColour);
  Repaint();
  HDC dc = GetDC(runner());
  RECT size{};
  GetClientRect(runner(), &size);
  std::vector<COLORREF> strip;
  std::vector<COLORREF> below;
  for (int x = 0; x < size.right; x += 16) {
    strip.push_back(GetPixel(dc, x, 0));
    below.push_back(GetPixel(dc, x, 1));
  }
  strip.push_back(GetPixel(dc, size.right - 1, 0));
  ReleaseDC(runner(), dc);
  EXPECT_THAT(strip, ::testing::Each(RGB(0, 0, 0)));
  EXPECT_THAT(below, ::testing::Each(kViewColour));

  // With the system's title bar the view reaches the top of the client area: no strip.
  ASSERT_EQ(SetStyle("normal"), Kind::kSuccess);
  Repaint();
  dc = GetDC(runner());
  const COLORREF top = GetPixel(dc, size.right / 2, 0);
  ReleaseDC(runner(), dc);
  EXPECT_EQ(top, kViewColour);
}

TEST_F(HiddenTitleBar, TheStripIsTheTopResizeBorderWithItsCorners) {
  if (OsBuild() >= kWindows11Build) GTEST_SKIP() << "Windows 11 keeps its own top border";
  RECT w{};
  GetWindowRect(runner(), &w);
  RECT standard{};
  AdjustWindowRectExForDpi(&standard, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(runner()));
  const int e = 2 * (-standard.left);
  const int side = -FrameOf(runner()).left;
  const int mid_x = (w.left + w.right) / 2;
  const int mid_y = (w.top + w.bottom) / 2;
  struct Case {
    const char* what;
    int x;
    int y;
    LRESULT want;
  };
  const std::vector<Case> cases = {
      {"top row near the left end", w.left + side, w.top, HTTOPLEFT},
      {"top row at the corner zone's end", w.left + e - 1, w.top, HTTOPLEFT},
      {"top row past the left corner", w.left + e, w.top, HTTOP},
      {"top row in the middle", mid_x, w.top, HTTOP},
      {"top row before the right corner", w.right - e - 1, w.top, HTTOP},
      {"top row in the right corner", w.right - e, w.top, HTTOPRIGHT},
      {"just below the strip", mid_x, w.top + 1, HTCLIENT},
      {"middle of the window", mid_x, mid_y, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendMessageW(runner(), WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.want);
  }
  // Over the side frame the system's own answer stands.
  const LPARAM on_side = MAKELPARAM(w.left, mid_y);
  EXPECT_EQ(SendMessageW(runner(), WM_NCHITTEST, 0, on_side),
            DefWindowProcW(runner(), WM_NCHITTEST, 0, on_side));
}

TEST_F(HiddenTitleBar, AnEffectOrTheNormalBarTurnsTheStripOff) {
  const LPARAM top_middle = [&] {
    RECT w{};
    GetWindowRect(runner(), &w);
    return MAKELPARAM((w.left + w.right) / 2, w.top);
  }();
  const bool accents =
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute") != nullptr;
  struct Case {
    const char* what;
    const char* method;
    EncodableValue args;
  };
  std::vector<Case> cases = {
      {"normal title bar", "setTitleBarStyle",
       Args({{"style", "normal"}, {"windowButtonVisibility", true}})},
  };
  if (accents) {
    cases.insert(cases.begin(), {"hidden title bar with blur", "setEffect",
                                 Args({{"effect", "blur"}, {"tint", 0x40102030}})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(host_.Call(c.method, c.args).kind, Kind::kSuccess);
    // No strip: the system answers the top edge, and the view starts at the client's top.
    EXPECT_EQ(SendMessageW(runner(), WM_NCHITTEST, 0, top_middle),
              DefWindowProcW(runner(), WM_NCHITTEST, 0, top_middle));
    RECT view{};
    GetWindowRect(host_.view(), &view);
    EXPECT_EQ(view.top, ClientOnScreen(runner()).top);
  }
}

TEST_F(HiddenTitleBar, ActivationIsAnsweredWithoutTheDefaultDrawing) {
  host_.ClearSent();
  EXPECT_EQ(SendMessageW(runner(), WM_NCACTIVATE, FALSE, 0), TRUE);
  EXPECT_EQ(SendMessageW(runner(), WM_NCACTIVATE, TRUE, 0), TRUE);
  EXPECT_THAT(OnlyEvents(host_.Events(), {"focus", "blur"}),
              ::testing::ElementsAre("blur", "focus"));
}

TEST(HiddenTitleBarFrame, ClientAreaOnEveryBuild) {
  const Edges proposed{100, 50, 740, 530};
  const Edges frame{-8, -31, 8, 8};
  // "setBounds" clamps to the 32-bit range, so the system can propose rectangles at its ends;
  // the edges then stop at the ends of the range instead of wrapping around.
  constexpr int32_t kMax = INT32_MAX;
  constexpr int32_t kMin = INT32_MIN;
  struct Case {
    Edges proposed;
    bool maximized;
    bool windows11;
    Edges want;
  };
  const std::vector<Case> cases = {
      {proposed, false, false, {108, 50, 732, 522}},  // before Windows 11: no top border at all
      {proposed, false, true, {108, 51, 732, 522}},   // Windows 11 keeps one pixel of its own
      {proposed, true, false, {108, 58, 732, 522}},   // maximized: the overhang comes off the top
      {proposed, true, true, {108, 58, 732, 522}},
      {{kMax - 4, 0, kMax, 100}, false, false, {kMax, 0, kMax - 8, 92}},
      {{0, kMax - 4, 100, kMax}, true, false, {8, kMax, 92, kMax - 8}},
      {{kMin, kMin, kMin + 4, kMin + 4}, false, false, {kMin + 8, kMin, kMin, kMin}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HiddenTitleBarClientArea(c.proposed, frame, c.maximized, c.windows11), c.want)
        << "(" << c.proposed.left << ", " << c.proposed.top << "), maximized " << c.maximized
        << ", windows 11 " << c.windows11;
  }
}

TEST(HiddenTitleBarFrame, StripZonesAndWhenThereIsAStrip) {
  constexpr int32_t kMax = INT32_MAX;
  constexpr int32_t kMin = INT32_MIN;
  struct Case {
    int32_t hit;
    int32_t x;
    int32_t y;
    int32_t want;
    Edges window = {100, 50, 740, 530};
    int32_t corner_width = 16;
  };
  const std::vector<Case> cases = {
      {kHitClient, 100, 50, kHitTopLeft},
      {kHitClient, 115, 50, kHitTopLeft},
      {kHitClient, 116, 50, kHitTop},
      {kHitClient, 723, 50, kHitTop},
      {kHitClient, 724, 50, kHitTopRight},
      {kHitClient, 739, 50, kHitTopRight},
      {kHitClient, 400, 51, kHitClient},
      {10 /* left border */, 101, 50, 10},
      {2 /* caption */, 400, 50, 2},
      // Windows at the ends of the 32-bit range, as above.
      {kHitClient, kMax - 10, 0, kHitTopLeft, {kMax - 50, 0, kMax, 100}, 80},
      {kHitClient, kMax - 5, 0, kHitTopRight, {kMax - 50, 0, kMax, 100}},
      {kHitClient, 50, kMax, kHitTop, {0, kMax, 100, kMax}},
      {kHitClient, kMin + 100, 0, kHitTopRight, {kMin, 0, kMin + 50, 100}, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HiddenTitleBarHitTest(c.hit, c.x, c.y, c.window, 1, c.corner_width), c.want)
        << "(" << c.x << ", " << c.y << ")";
  }
  // The strip exists only before Windows 11, with no effect, a thick frame and not zoomed.
  StyleWishes hidden;
  hidden.title_bar_style = TitleBarStyle::kHidden;
  EXPECT_TRUE(HasTopInset(hidden, 19045, false, true));
  EXPECT_FALSE(HasTopInset(hidden, kWindows11Build, false, true));
  EXPECT_FALSE(HasTopInset(hidden, 19045, true, true));
  StyleWishes acrylic = hidden;
  acrylic.effect = WindowEffect::kAcrylic;
  EXPECT_FALSE(HasTopInset(acrylic, 19045, false, true));
}

}  // namespace
}  // namespace window::testing
