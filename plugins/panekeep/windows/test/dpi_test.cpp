// Run by run-at-dpi.sh in a prefix whose display has PANEKEEP_EXPECTED_DPI and which reports
// Windows 10 build 18362.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "runner_window.h"
#include "window_controller.h"
#include "window_style.h"

namespace window {
namespace {

using testing::RunnerWindow;

UINT ExpectedDpi() {
  const char* text = std::getenv("PANEKEEP_EXPECTED_DPI");
  return text != nullptr ? static_cast<UINT>(std::atoi(text)) : 0;
}

class AtDpi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ExpectedDpi() == 0) GTEST_SKIP() << "run through run-at-dpi.sh";
    // A host runner declares itself aware of each monitor's DPI; without that the system
    // reports 96 to it whatever the display has.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
};

TEST_F(AtDpi, BoundsAreLogicalPixels) {
  RunnerWindow runner;
  WindowController controller([](const std::string&) {});
  controller.Attach(runner.top_level(), runner.view());
  ASSERT_EQ(GetDpiForWindow(runner.top_level()), ExpectedDpi());

  if (ExpectedDpi() == 144) {
    SetWindowPos(runner.top_level(), nullptr, 150, 75, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    const WindowBounds b = controller.GetBounds();
    EXPECT_EQ(b.x, 100);
    EXPECT_EQ(b.y, 50);
    EXPECT_EQ(b.width, 200);
    EXPECT_EQ(b.height, 200);
  }
  if (ExpectedDpi() == 120) {
    controller.SetBounds(10.9, 20, 800.5, 600);
    RECT r = testing::WindowRect(runner.top_level());
    EXPECT_EQ(r.left, 13);
    EXPECT_EQ(r.top, 25);
    EXPECT_EQ(r.right - r.left, 1000);
    EXPECT_EQ(r.bottom - r.top, 750);
    // Only x and width: nothing moves or resizes.
    controller.SetBounds(40.0, std::nullopt, 300.0, std::nullopt);
    r = testing::WindowRect(runner.top_level());
    EXPECT_EQ(r.left, 13);
    EXPECT_EQ(r.right - r.left, 1000);
    const WindowBounds b = controller.GetBounds();
    EXPECT_DOUBLE_EQ(b.x, 13 / 1.25);
    EXPECT_DOUBLE_EQ(b.width, 800);
  }
}

TEST_F(AtDpi, BuildProbeSeesWindows10) {
  EXPECT_EQ(GetOsBuildNumber(), 18362);
  EXPECT_FALSE(IsWindows11OrLater());
  EXPECT_EQ(IsEffectSupported(WindowEffect::kAcrylic),
            GetSetWindowCompositionAttribute() != nullptr);
  EXPECT_FALSE(IsEffectSupported(WindowEffect::kMica));
}

}  // namespace
}  // namespace window
