/*
 * Tests WindowController against real runner windows on the test thread. SetUp gives each test a
 * controller whose callback records event names in events_. A test then attaches it to a
 * RunnerWindow's top-level and view handles, drives it, and checks both the controller's queries
 * and the window's actual Win32 state. Maximize, minimize and restore are posted as system
 * commands, so the tests either find them with SystemCommandQueued or wait with PumpUntil until
 * pumping has carried them out. Activation is judged from the WM_NCACTIVATE messages that
 * RunnerWindow records in Seen(), which Deactivate clears before the step under test.
 */
#include "window_controller.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recording_taskbar_list.h"
#include "runner_window.h"
#include "window_style.h"

namespace window {
namespace {

using testing::PumpMessages;
using testing::PumpUntil;
using testing::RunnerWindow;
using testing::SystemCommandQueued;
using testing::WindowRect;

// RECT has no equality operator, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives a failing EXPECT_EQ readable rectangles; RECT{10, 20, 810, 620} turns into
// "(10,20)-(810,620)", and 80 characters leave room for four 32-bit LONGs with their separators.
std::string Describe(const RECT& r) {
  char text[80];
  std::snprintf(text, sizeof(text), "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

// Whether window became the active window since Seen() was last cleared.
bool Activated(HWND window) {
  // A WM_NCACTIVATE with non-zero wParam is what Windows sends when the window's frame is to be
  // drawn as active.
  for (const testing::SeenMessage& m : RunnerWindow::Seen()) {
    if (m.hwnd == window && m.message == WM_NCACTIVATE && m.wparam != 0) return true;
  }
  return false;
}

// Makes other the active window, so that window is surely inactive before the step under test
// (another test may take the foreground in between, which leaves window inactive as well).
bool Deactivate(HWND window, HWND other) {
  // The foreground request may be refused or take effect late, so the result is read from
  // GetActiveWindow after pumping.
  SetForegroundWindow(other);
  const bool inactive = PumpUntil([&] { return GetActiveWindow() != window; });
  // Cleared after the switch, so Activated only sees messages from the step that follows.
  RunnerWindow::Seen().clear();
  return inactive;
}

class WindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE also counts as success and must be balanced too, so TearDown uninitializes exactly
    // when this call succeeded.
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // The callback keeps every event name in order, so tests compare events_ with the exact
    // expected sequence.
    controller_ = std::make_unique<WindowController>(
        [this](const std::string& name) { events_.push_back(name); });
  }
  void TearDown() override {
    // The controller goes first, so anything COM it holds is released while COM is still
    // initialized.
    controller_.reset();
    if (com_) CoUninitialize();
  }

  // Posts nothing itself: lets the window act on what the controller posted.
  void Settle() {
    PumpMessages();
    // The second pass handles messages that the first pass's handlers posted in turn.
    PumpMessages();
  }

  bool com_ = false;
  std::vector<std::string> events_;
  std::unique_ptr<WindowController> controller_;
};

// Without Attach every query gives false or zero bounds, and every operation must leave the
// unattached runner window as it was: still visible, same rectangle, no event, no taskbar list.
TEST_F(WindowControllerTest, WithoutWindowQueriesAnswerFalseAndOperationsTouchNothing) {
  RunnerWindow runner;
  const RECT before = WindowRect(runner.top_level());
  WindowController& c = *controller_;
  EXPECT_FALSE(c.IsVisible());
  EXPECT_FALSE(c.IsMaximized());
  EXPECT_FALSE(c.IsMinimized());
  EXPECT_FALSE(c.IsAlwaysOnTop());
  const WindowBounds bounds = c.GetBounds();
  EXPECT_EQ(bounds.x, 0);
  EXPECT_EQ(bounds.y, 0);
  EXPECT_EQ(bounds.width, 0);
  EXPECT_EQ(bounds.height, 0);

  c.Hide();
  c.Minimize();
  c.Maximize();
  c.SetBounds(1, 2, 300, 200);
  c.SetAlwaysOnTop(true);
  c.SetSkipTaskbar(true);
  c.SetFullScreen(true);
  c.Close();
  c.LayoutChildView();
  // Pumped so that any command posted by mistake would have acted before the window is checked.
  Settle();
  EXPECT_TRUE(IsWindowVisible(runner.top_level()));
  EXPECT_TRUE(SameRect(WindowRect(runner.top_level()), before));
  EXPECT_FALSE(c.IsFullScreen());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(c.taskbar_list(), nullptr);

  // What needs no window is still kept.
  c.SetMinimumSize(320.7, 240.2);
  c.SetPreventClose(true);
  // Fractions are cut off: 320.7 gives 320 and 240.2 gives 240.
  EXPECT_EQ(c.min_width(), 320);
  EXPECT_EQ(c.min_height(), 240);
  EXPECT_TRUE(c.prevent_close());
}

TEST_F(WindowControllerTest, MinimumSizeIsClearedByANegativeOrNaNSide) {
  struct Case {
    double width, height;
    int32_t min_width, min_height;
  };
  const double nan = std::nan("");
  // A negative or NaN side clears both sides to 0; 0 by 0.9 also ends at 0 by 0, and 800 by 600 is
  // kept as given.
  for (const Case& k : {Case{320.7, 240.2, 320, 240}, Case{-1, 500, 0, 0}, Case{nan, 10, 0, 0},
                        Case{10, nan, 0, 0}, Case{0, 0.9, 0, 0}, Case{800, 600, 800, 600}}) {
    // Starting each case from 1000 by 1000 makes a case that leaves the minimum untouched fail
    // instead of passing on earlier values.
    controller_->SetMinimumSize(1000, 1000);
    controller_->SetMinimumSize(k.width, k.height);
    EXPECT_EQ(controller_->min_width(), k.min_width) << k.width << "x" << k.height;
    EXPECT_EQ(controller_->min_height(), k.min_height) << k.width << "x" << k.height;
  }
}

TEST_F(WindowControllerTest, AttachHidesOnceAndSwitchesToAnotherWindow) {
  RunnerWindow first;
  RunnerWindow second;
  // Attaching hides the window until Show is called.
  controller_->Attach(first.top_level(), first.view());
  EXPECT_FALSE(IsWindowVisible(first.top_level()));
  EXPECT_EQ(controller_->top_level(), first.top_level());
  EXPECT_EQ(controller_->view(), first.view());

  // Made visible so the re-attach below can show that the same window is not hidden a second time.
  controller_->Show(true);
  // The same window again: neither hidden nor a new view taken.
  controller_->Attach(first.top_level(), second.view());
  EXPECT_TRUE(IsWindowVisible(first.top_level()));
  EXPECT_EQ(controller_->view(), first.view());

  // A different window is hidden and its view taken, while the first is left visible.
  controller_->Attach(second.top_level(), second.view());
  EXPECT_FALSE(IsWindowVisible(second.top_level()));
  EXPECT_TRUE(IsWindowVisible(first.top_level()));
  EXPECT_EQ(controller_->view(), second.view());
}

TEST_F(WindowControllerTest, ShowActivatesUnlessInactiveAndHideHides) {
  RunnerWindow other;
  RunnerWindow runner;
  controller_->Attach(runner.top_level(), runner.view());

  ASSERT_TRUE(Deactivate(runner.top_level(), other.top_level()));
  // true asks for an inactive show: the window appears, but no activating WM_NCACTIVATE may be
  // recorded for it.
  controller_->Show(true);
  Settle();
  EXPECT_TRUE(controller_->IsVisible());
  EXPECT_FALSE(Activated(runner.top_level()));
  RunnerWindow::Seen().clear();

  controller_->Hide();
  Settle();
  EXPECT_FALSE(controller_->IsVisible());

  // Whether the window then also wins the foreground is not asked: under Wine, other tests'
  // windows on the shared display take it back at any moment, refusals included.
  controller_->Show(false);
  Settle();
  EXPECT_TRUE(controller_->IsVisible());
}

TEST_F(WindowControllerTest, SystemCommandsArePostedAndTheQueriesFollow) {
  RunnerWindow runner;
  WindowController& c = *controller_;
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  Settle();

  c.Maximize();
  // Posted, not done yet.
  EXPECT_FALSE(c.IsMaximized());
  ASSERT_TRUE(PumpUntil([&] { return c.IsMaximized(); }));
  EXPECT_TRUE(IsZoomed(runner.top_level()));
  // Already maximized, so a second call must queue nothing.
  c.Maximize();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_MAXIMIZE));

  c.Unmaximize();
  ASSERT_TRUE(PumpUntil([&] { return !c.IsMaximized(); }));
  EXPECT_FALSE(c.IsMinimized());

  c.Minimize();
  ASSERT_TRUE(PumpUntil([&] { return c.IsMinimized(); }));
  EXPECT_TRUE(IsIconic(runner.top_level()));
  c.Minimize();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_MINIMIZE));

  c.Restore();
  ASSERT_TRUE(PumpUntil([&] { return !c.IsMinimized(); }));
  // The window was normal before minimizing, so restoring brings it back to normal rather than
  // maximized.
  EXPECT_FALSE(c.IsMaximized());
  // Already normal: nothing to restore.
  c.Restore();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_RESTORE));
  // Unmaximize on a normal window also posts no SC_RESTORE.
  c.Unmaximize();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_RESTORE));
}

TEST_F(WindowControllerTest, FocusRestoresAMinimizedWindowFirst) {
  RunnerWindow other;
  RunnerWindow runner;
  WindowController& c = *controller_;
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  c.Minimize();
  ASSERT_TRUE(PumpUntil([&] { return c.IsMinimized(); }));
  ASSERT_TRUE(Deactivate(runner.top_level(), other.top_level()));

  c.Focus();
  // Focus on a minimized window first posts SC_RESTORE, and only pumping brings it back.
  EXPECT_TRUE(SystemCommandQueued(runner.top_level(), SC_RESTORE));
  ASSERT_TRUE(PumpUntil([&] { return !c.IsMinimized(); }));

  // A normal window is only raised and made the foreground window (which, as with "show", other
  // tests on the shared display may take back at once, so it is not asked here).
  ASSERT_TRUE(Deactivate(runner.top_level(), other.top_level()));
  c.Focus();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_RESTORE));
  Settle();
  EXPECT_FALSE(c.IsMinimized());
}

TEST_F(WindowControllerTest, BoundsAt96DpiAreTheOuterRectangle) {
  RunnerWindow runner;
  WindowController& c = *controller_;
  c.Attach(runner.top_level(), runner.view());
  // At 96 DPI logical and physical pixels are equal, so 10.9 and 800.5 truncate to 10 and 800, and
  // the outer rectangle is (10,20)-(810,620).
  ASSERT_EQ(GetDpiForWindow(runner.top_level()), 96u);

  c.SetBounds(10.9, 20, 800.5, 600);
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(RECT{10, 20, 810, 620}));
  WindowBounds b = c.GetBounds();
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 20);
  EXPECT_EQ(b.width, 800);
  EXPECT_EQ(b.height, 600);

  // A position or size given by halves is ignored.
  c.SetBounds(50, std::nullopt, 300, std::nullopt);
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(RECT{10, 20, 810, 620}));
  // Size alone keeps the position: 10,20 plus 400 by 300 gives (10,20)-(410,320).
  c.SetBounds(std::nullopt, std::nullopt, 400, 300);
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(RECT{10, 20, 410, 320}));
  // Position alone keeps the 400 by 300 size: 30,40 gives (30,40)-(430,340).
  c.SetBounds(30, 40, std::nullopt, std::nullopt);
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(RECT{30, 40, 430, 340}));
}

TEST_F(WindowControllerTest, AlwaysOnTop) {
  RunnerWindow runner;
  controller_->Attach(runner.top_level(), runner.view());
  EXPECT_FALSE(controller_->IsAlwaysOnTop());
  controller_->SetAlwaysOnTop(true);
  EXPECT_TRUE(controller_->IsAlwaysOnTop());
  // The controller's answer is checked against the real extended style bit.
  EXPECT_TRUE(GetWindowLongW(runner.top_level(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  controller_->SetAlwaysOnTop(false);
  EXPECT_FALSE(controller_->IsAlwaysOnTop());
}

// The full monitor rectangle (rcMonitor, taskbar area included), which is what full screen is
// expected to cover.
RECT MonitorRectOf(HWND window) {
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcMonitor;
}

TEST_F(WindowControllerTest, FullScreenFromANormalWindowAndBack) {
  // Neither resizable nor maximizable to begin with.
  RunnerWindow runner(WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX),
                      RECT{120, 90, 620, 490});
  WindowController& c = *controller_;
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  Settle();
  // Kept so leaving full screen can be compared with the rectangle before entering.
  const RECT saved = WindowRect(runner.top_level());

  c.SetFullScreen(true);
  EXPECT_TRUE(c.IsFullScreen());
  EXPECT_EQ(events_, std::vector<std::string>{"enter-full-screen"});
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(MonitorRectOf(runner.top_level())));
  const LONG full_style = GetWindowLongW(runner.top_level(), GWL_STYLE);
  // While full screen, the frame has no sizing border and no maximize box but keeps its caption.
  EXPECT_FALSE(full_style & (WS_THICKFRAME | WS_MAXIMIZEBOX));
  EXPECT_TRUE(full_style & WS_CAPTION);

  // Entering again does nothing, and neither does minimizing.
  c.SetFullScreen(true);
  EXPECT_EQ(events_.size(), 1u);
  c.Minimize();
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_MINIMIZE));
  Settle();
  EXPECT_FALSE(c.IsMinimized());
  // Maximize is not refused (taken out of the queue again here).
  c.Maximize();
  // keep=false takes the message off the queue, so it cannot act during the steps that follow.
  EXPECT_TRUE(SystemCommandQueued(runner.top_level(), SC_MAXIMIZE, /*keep=*/false));

  c.SetFullScreen(false);
  EXPECT_FALSE(c.IsFullScreen());
  EXPECT_EQ(events_, (std::vector<std::string>{"enter-full-screen", "leave-full-screen"}));
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(saved));
  const LONG style = GetWindowLongW(runner.top_level(), GWL_STYLE);
  // After leaving, both the sizing border and the maximize box are set, although the window began
  // without them.
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), WS_THICKFRAME | WS_MAXIMIZEBOX);
  EXPECT_FALSE(SystemCommandQueued(runner.top_level(), SC_MAXIMIZE));

  // Leaving while not full screen sends no second "leave-full-screen".
  c.SetFullScreen(false);
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(WindowControllerTest, FullScreenFromAMaximizedWindowAndBack) {
  RunnerWindow runner;
  WindowStyle style;
  style.title_bar_style = TitleBarStyle::kHidden;
  style.window_button_visibility = false;
  WindowController& c = *controller_;
  // The style hides the title bar and window buttons; leaving full screen must apply it to the
  // frame.
  c.set_style(&style);
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  c.Maximize();
  ASSERT_TRUE(PumpUntil([&] { return c.IsMaximized(); }));

  c.SetFullScreen(true);
  // While full screen the size state reads normal, yet IsMaximized stays true because the window
  // is still zoomed.
  EXPECT_EQ(c.size_state(), SizeState::kNormal);
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(MonitorRectOf(runner.top_level())));
  EXPECT_TRUE(c.IsMaximized());

  const RECT before_leaving = WindowRect(runner.top_level());
  ASSERT_TRUE(IsZoomed(runner.top_level()));
  c.SetFullScreen(false);
  // Still zoomed: the frame is refreshed in place and the window maximized again by command.
  EXPECT_TRUE(SystemCommandQueued(runner.top_level(), SC_MAXIMIZE));
  EXPECT_EQ(Describe(WindowRect(runner.top_level())), Describe(before_leaving));
  EXPECT_EQ(events_, (std::vector<std::string>{"enter-full-screen", "leave-full-screen"}));
  // Leaving applied the style record: no system menu with hidden buttons.
  EXPECT_FALSE(GetWindowLongW(runner.top_level(), GWL_STYLE) & WS_SYSMENU);
  // Waits until the posted SC_MAXIMIZE has been handled.
  ASSERT_TRUE(PumpUntil([&] { return c.IsMaximized(); }));
}

TEST_F(WindowControllerTest, SkipTaskbarGoesThroughTheTaskbarList) {
  // The recorder's counters show how the controller creates, initializes and calls its taskbar
  // list.
  testing::RecordingTaskbarList recorder;
  RunnerWindow runner;
  {
    // A local controller whose destructor runs at the end of the block, so the release of its
    // reference can be checked at 0 afterwards.
    WindowController c([](const std::string&) {});
    c.Attach(runner.top_level(), runner.view());
    ASSERT_NE(c.taskbar_list(), nullptr);
    EXPECT_EQ(recorder.calls().created, 1);
    EXPECT_EQ(recorder.calls().hr_init, 1);
    c.SetSkipTaskbar(true);
    c.SetSkipTaskbar(false);
    RunnerWindow another;
    // Re-attaching keeps the list: it is neither created nor initialized again.
    c.Attach(another.top_level(), another.view());
    EXPECT_EQ(recorder.calls().created, 1);
    EXPECT_EQ(recorder.calls().hr_init, 1);
    // true removes the tab and false adds it back, both for the window attached at that time.
    const std::vector<std::pair<std::string, HWND>> expected = {{"delete", runner.top_level()},
                                                                {"add", runner.top_level()}};
    EXPECT_EQ(recorder.calls().tabs, expected);
    EXPECT_EQ(recorder.calls().references, 1);
  }
  EXPECT_EQ(recorder.calls().references, 0);
}

TEST_F(WindowControllerTest, AFailedTaskbarListIsTriedAgainAtTheNextSkipTaskbar) {
  testing::RecordingTaskbarList recorder;
  // The first two creations fail, the one in Attach and the one in the first SetSkipTaskbar; the
  // second SetSkipTaskbar gets a list, initializes it once and records only its delete.
  recorder.calls().failures_left = 2;
  RunnerWindow runner;
  controller_->Attach(runner.top_level(), runner.view());
  EXPECT_EQ(controller_->taskbar_list(), nullptr);
  controller_->SetSkipTaskbar(true);
  EXPECT_EQ(controller_->taskbar_list(), nullptr);
  controller_->SetSkipTaskbar(true);
  ASSERT_NE(controller_->taskbar_list(), nullptr);
  EXPECT_EQ(recorder.calls().hr_init, 1);
  const std::vector<std::pair<std::string, HWND>> expected = {{"delete", runner.top_level()}};
  EXPECT_EQ(recorder.calls().tabs, expected);
}

TEST_F(WindowControllerTest, TheSystemsTaskbarListIsUsed) {
  RunnerWindow runner;
  controller_->Attach(runner.top_level(), runner.view());
  ASSERT_NE(controller_->taskbar_list(), nullptr);
  // No recorder is in place here, so the real system list has to get through both calls.
  controller_->SetSkipTaskbar(true);
  controller_->SetSkipTaskbar(false);
}

TEST_F(WindowControllerTest, DestructorStopsTheGeometryTimerEvenAfterTheWindowIsGone) {
  RunnerWindow runner;
  controller_->Attach(runner.top_level(), runner.view());
  // A timer under the controller's geometry id, set by hand; KillTimer failing after reset shows
  // the destructor already removed it.
  SetTimer(runner.top_level(), kGeometryTimerId, 100000, nullptr);
  controller_.reset();
  EXPECT_FALSE(KillTimer(runner.top_level(), kGeometryTimerId));

  controller_ = std::make_unique<WindowController>([](const std::string&) {});
  controller_->Attach(runner.top_level(), runner.view());
  // The window is destroyed before the controller; queries then answer false and destruction must
  // still go through.
  runner.Destroy();
  EXPECT_FALSE(controller_->IsVisible());
  controller_.reset();
}

TEST_F(WindowControllerTest, LayoutPlacesTheViewBelowTheTopInset) {
  RunnerWindow runner;
  WindowStyle style;
  WindowController& c = *controller_;
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  RECT client = {};
  GetClientRect(runner.top_level(), &client);
  // Moved away from the client area, so layout has to place it again.
  MoveWindow(runner.view(), 5, 5, 10, 10, FALSE);

  c.LayoutChildView();
  // With no style record the view fills the whole client area.
  EXPECT_EQ(Describe(testing::ChildRect(runner.view())), Describe(client));

  c.set_style(&style);
  style.title_bar_style = TitleBarStyle::kHidden;
  // With a hidden title bar the inset is 1 before Windows 11 and 0 from Windows 11 on.
  const int inset = style.TopInset(runner.top_level());
  EXPECT_EQ(inset, IsWindows11OrLater() ? 0 : 1);
  c.LayoutChildView();
  EXPECT_EQ(Describe(testing::ChildRect(runner.view())),
            Describe(RECT{0, inset, client.right, client.bottom}));

  // Minimized: the view stays where it is.
  MoveWindow(runner.view(), 5, 5, 10, 10, FALSE);
  c.Minimize();
  ASSERT_TRUE(PumpUntil([&] { return c.IsMinimized(); }));
  c.LayoutChildView();
  EXPECT_EQ(Describe(testing::ChildRect(runner.view())), Describe(RECT{5, 5, 15, 15}));
}

TEST_F(WindowControllerTest, LayoutGivesNoHeightWhenTheClientIsShorterThanTheInset) {
  if (IsWindows11OrLater()) GTEST_SKIP() << "no inset from Windows 11 on";
  // Allows a client area of zero height, which the test needs.
  RunnerWindow::AllowAnySize(true);
  RunnerWindow runner(WS_POPUP | WS_THICKFRAME);
  WindowStyle style;
  style.title_bar_style = TitleBarStyle::kHidden;
  WindowController& c = *controller_;
  c.set_style(&style);
  c.Attach(runner.top_level(), runner.view());
  c.Show(false);
  RECT frame = {0, 0, 200, 0};
  // Turns a 200 by 0 client into the outer size the frame needs for it.
  AdjustWindowRectEx(&frame, WS_POPUP | WS_THICKFRAME, FALSE, 0);
  SetWindowPos(runner.top_level(), nullptr, 0, 0, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
  RECT client = {};
  GetClientRect(runner.top_level(), &client);
  ASSERT_EQ(client.bottom, 0);
  c.LayoutChildView();
  // The view starts below the inset of 1, and its height is clamped to 0 instead of going
  // negative: top and bottom are both 1.
  EXPECT_EQ(Describe(testing::ChildRect(runner.view())), Describe(RECT{0, 1, client.right, 1}));
  RunnerWindow::AllowAnySize(false);
}

}  // namespace
}  // namespace window
