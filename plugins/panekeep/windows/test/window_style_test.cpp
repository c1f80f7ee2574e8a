/*
 * Checks window_style's OS probes against the system itself: the build number, the
 * SetWindowCompositionAttribute export of user32, and which effects each build supports. It also
 * checks WindowStyle. Its setters only store values when given a null window; given a real runner
 * window, they also write the style bits and refresh the frame. The refresh is confirmed from the
 * messages that RunnerWindow::Seen recorded, and TopInset is checked for each title bar, frame,
 * effect and size case.
 */
#include "window_style.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os_build.h"
#include "runner_window.h"

namespace window {
namespace {

using testing::RunnerWindow;

LONG StyleOf(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

TEST(OsProbes, BuildNumberAndCompositionFunctionAreTheSystems) {
  EXPECT_GT(testing::OsBuild(), 0);
  EXPECT_EQ(GetOsBuildNumber(), testing::OsBuild());
  // Build 22000 is the line IsWindows11OrLater must draw.
  EXPECT_EQ(IsWindows11OrLater(), GetOsBuildNumber() >= 22000);
  // Looked up directly from user32, so the probe must return the very same function pointer, or
  // null on both sides.
  const auto exported = reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute"));
  EXPECT_EQ(reinterpret_cast<void*>(GetSetWindowCompositionAttribute()), exported);
}

TEST(OsProbes, EffectSupportOnThisSystem) {
  const bool function = GetSetWindowCompositionAttribute() != nullptr;
  const int32_t build = GetOsBuildNumber();
  EXPECT_TRUE(IsEffectSupported(WindowEffect::kNone));
  EXPECT_EQ(IsEffectSupported(WindowEffect::kTransparent), function);
  EXPECT_EQ(IsEffectSupported(WindowEffect::kBlur), function);
  // Acrylic needs both the function and build 17134 or later; Mica depends on the build alone.
  EXPECT_EQ(IsEffectSupported(WindowEffect::kAcrylic), function && build >= 17134);
  EXPECT_EQ(IsEffectSupported(WindowEffect::kMica), build >= 22000);
}

TEST(WindowStyleTest, DefaultsAndSettersWithoutAWindowOnlyStore) {
  WindowStyle style;
  EXPECT_EQ(style.title_bar_style, TitleBarStyle::kNormal);
  EXPECT_TRUE(style.window_button_visibility);
  EXPECT_FALSE(style.rounded_corners);
  EXPECT_EQ(style.effect, WindowEffect::kNone);
  EXPECT_EQ(style.tint, 0u);
  EXPECT_FALSE(style.dark_mode);

  // A null window leaves the frame alone and only stores the values.
  style.SetTitleBarStyle(TitleBarStyle::kHidden, false, nullptr);
  style.SetRoundedCorners(false, nullptr);
  style.SetEffect(WindowEffect::kBlur, 0x80FF0000u, true, nullptr);
  EXPECT_EQ(style.title_bar_style, TitleBarStyle::kHidden);
  EXPECT_FALSE(style.window_button_visibility);
  EXPECT_EQ(style.rounded_corners, false);
  EXPECT_EQ(style.effect, WindowEffect::kBlur);
  EXPECT_EQ(style.tint, 0x80FF0000u);
  EXPECT_EQ(style.dark_mode, true);
  // No brightness the next time: the dark-mode wish is gone again.
  style.SetEffect(WindowEffect::kNone, 0, std::nullopt, nullptr);
  // Giving no dark-mode value resets the stored wish to false.
  EXPECT_FALSE(style.dark_mode);
  EXPECT_EQ(style.TopInset(nullptr), 0);
}

TEST(WindowStyleTest, ApplyWritesTheSystemMenuBitAndRefreshesTheFrame) {
  RunnerWindow runner;
  WindowStyle style;
  const HWND w = runner.top_level();

  // With a hidden title bar, WS_SYSMENU follows button visibility; a normal title bar sets it
  // again even with buttons hidden.
  style.SetTitleBarStyle(TitleBarStyle::kHidden, false, w);
  EXPECT_FALSE(StyleOf(w) & WS_SYSMENU);
  style.SetTitleBarStyle(TitleBarStyle::kHidden, true, w);
  EXPECT_TRUE(StyleOf(w) & WS_SYSMENU);
  style.SetTitleBarStyle(TitleBarStyle::kHidden, false, w);
  style.SetTitleBarStyle(TitleBarStyle::kNormal, false, w);
  EXPECT_TRUE(StyleOf(w) & WS_SYSMENU);

  // Every effect and corner wish goes through the whole pass, frame change included.
  for (WindowEffect effect : {WindowEffect::kNone, WindowEffect::kTransparent, WindowEffect::kBlur,
                              WindowEffect::kAcrylic, WindowEffect::kMica}) {
    RunnerWindow::Seen().clear();
    style.SetEffect(effect, 0x80102030u, true, w);
    style.SetRoundedCorners(true, w);
    const auto& seen = RunnerWindow::Seen();
    // The frame refresh shows as WM_WINDOWPOSCHANGED carrying SWP_FRAMECHANGED and as a
    // WM_NCCALCSIZE with wParam TRUE.
    const bool frame_changed = std::any_of(seen.begin(), seen.end(), [&](const auto& m) {
      return m.hwnd == w && m.message == WM_WINDOWPOSCHANGED && (m.flags & SWP_FRAMECHANGED);
    });
    const bool recalculated = std::any_of(seen.begin(), seen.end(), [&](const auto& m) {
      return m.hwnd == w && m.message == WM_NCCALCSIZE && m.wparam == TRUE;
    });
    EXPECT_TRUE(frame_changed) << static_cast<int>(effect);
    EXPECT_TRUE(recalculated) << static_cast<int>(effect);
  }
  // Applying to a null window must do nothing.
  style.Apply(nullptr);
}

TEST(WindowStyleTest, TopInsetOnARealWindow) {
  RunnerWindow resizable;
  RunnerWindow fixed(WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME);
  WindowStyle style;
  const int before_windows11 = IsWindows11OrLater() ? 0 : 1;
  // The inset is non-zero only with a hidden title bar on a resizable, unmaximized window without
  // an effect, and then only before Windows 11.
  EXPECT_EQ(style.TopInset(resizable.top_level()), 0);
  style.title_bar_style = TitleBarStyle::kHidden;
  EXPECT_EQ(style.TopInset(resizable.top_level()), before_windows11);
  EXPECT_EQ(style.TopInset(fixed.top_level()), 0);
  style.effect = WindowEffect::kBlur;
  EXPECT_EQ(style.TopInset(resizable.top_level()), 0);
  style.effect = WindowEffect::kNone;
  ShowWindow(resizable.top_level(), SW_MAXIMIZE);
  testing::PumpMessages();
  ASSERT_TRUE(IsZoomed(resizable.top_level()));
  EXPECT_EQ(style.TopInset(resizable.top_level()), 0);
}

}  // namespace
}  // namespace window
