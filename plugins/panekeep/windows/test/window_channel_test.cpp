// Channel "window" as the Dart side meets it: every method through the test engine, in encoded
// bytes, against panekeep.dll.

#include <flutter/encodable_value.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "method_arguments.h"
#include "window_channel_host.h"

namespace window::testing {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Kind = Reply::Kind;

// The bounds answered while no window is attached. All four fields are doubles (0.0, not 0)
// because EncodableValue equality compares the variant type too.
EncodableValue ZeroBounds() {
  return Args({{"x", 0.0}, {"y", 0.0}, {"width", 0.0}, {"height", 0.0}});
}

// expected is compared with the reply value by EncodableValue equality, so the type matters: false
// does not equal null.
struct SuccessCase {
  const char* method;
  std::optional<EncodableValue> args;
  EncodableValue expected;  // null for the methods that answer null
};

// Every method, with arguments that pass its checks, before "ensureInitialized".
std::vector<SuccessCase> DetachedCases() {
  // Queries follow their setters (isFullScreen after setFullScreen, isAlwaysOnTop after
  // setAlwaysOnTop, getBounds after setBounds). Each still answers false or zero bounds, which
  // shows that nothing was stored before attach.
  return {
      {"show", Args({{"inactive", false}}), EncodableValue()},
      {"hide", std::nullopt, EncodableValue()},
      {"isVisible", std::nullopt, EncodableValue(false)},
      {"focus", std::nullopt, EncodableValue()},
      {"close", std::nullopt, EncodableValue()},
      {"setPreventClose", Args({{"value", false}}), EncodableValue()},
      {"isMaximized", std::nullopt, EncodableValue(false)},
      {"maximize", std::nullopt, EncodableValue()},
      {"unmaximize", std::nullopt, EncodableValue()},
      {"isMinimized", std::nullopt, EncodableValue(false)},
      {"minimize", std::nullopt, EncodableValue()},
      {"restore", std::nullopt, EncodableValue()},
      {"isFullScreen", std::nullopt, EncodableValue(false)},
      {"setFullScreen", Args({{"value", true}}), EncodableValue()},
      {"isFullScreen", std::nullopt, EncodableValue(false)},
      {"getBounds", std::nullopt, ZeroBounds()},
      {"setBounds", Args({{"x", 1.0}, {"y", 2.0}, {"width", 300.0}, {"height", 200.0}}),
       EncodableValue()},
      {"isPositionSupported", std::nullopt, EncodableValue(true)},
      {"setMinimumSize", Args({{"width", 320.7}, {"height", 240.2}}), EncodableValue()},
      {"isAlwaysOnTop", std::nullopt, EncodableValue(false)},
      {"setAlwaysOnTop", Args({{"value", true}}), EncodableValue()},
      {"isAlwaysOnTop", std::nullopt, EncodableValue(false)},
      {"setTitleBarStyle", Args({{"style", "hidden"}, {"windowButtonVisibility", false}}),
       EncodableValue()},
      {"setSkipTaskbar", Args({{"value", true}}), EncodableValue()},
      {"setRoundedCorners", Args({{"value", true}}), EncodableValue()},
      {"isEffectSupported", Args({{"effect", "none"}}), EncodableValue(true)},
      {"setEffect", Args({{"effect", "none"}, {"brightness", "dark"}}), EncodableValue()},
      {"startDragging", std::nullopt, EncodableValue()},
      {"getBounds", std::nullopt, ZeroBounds()},
  };
}

// Captures the runner's rect and style before any call, then compares them after all calls. The
// list includes maximize, close, setBounds and setAlwaysOnTop, so any of them reaching the window
// would show in the final checks.
TEST(WindowChannelDetached, EveryMethodAnswersAndTheWindowIsLeftAlone) {
  WindowChannelHost host;
  HWND runner = host.runner();
  RECT before{};
  GetWindowRect(runner, &before);
  const LONG_PTR style_before = GetWindowLongPtrW(runner, GWL_STYLE);

  for (const SuccessCase& c : DetachedCases()) {
    SCOPED_TRACE(c.method);
    const Reply reply = host.Call(c.method, c.args);
    ASSERT_EQ(reply.kind, Kind::kSuccess) << Describe(reply);
    EXPECT_EQ(reply.value, c.expected);
    // Pumps between calls, so a command queued by one call takes effect before the next one runs.
    WindowChannelHost::Pump(10);
  }
  WindowChannelHost::Pump(100);

  // Nothing reached the window: still there, shown, where it was, with its own title bar.
  ASSERT_TRUE(IsWindow(runner));
  EXPECT_TRUE(IsWindowVisible(runner));
  // maximize was in the list, so IsZoomed staying false shows that the command never reached the
  // window.
  EXPECT_FALSE(IsZoomed(runner));
  RECT after{};
  GetWindowRect(runner, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(GetWindowLongPtrW(runner, GWL_STYLE), style_before);
  // setAlwaysOnTop true was in the list, and the topmost bit is still clear.
  EXPECT_EQ(GetWindowLongW(runner, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

// Works without ensureInitialized. The track size starts at 11 x 22, so a value the plugin left
// alone would show. 320.7 x 240.2 becomes 320 x 240, so fractions are dropped. After
// setPreventClose true, a posted WM_CLOSE leaves the window alive and produces a "close" event
// instead.
TEST(WindowChannelDetached, MinimumSizeAndClosePreventionAreKeptForTheWindow) {
  WindowChannelHost host;
  ASSERT_EQ(host.Call("setMinimumSize", Args({{"width", 320.7}, {"height", 240.2}})).kind,
            Kind::kSuccess);
  ASSERT_EQ(host.Call("setPreventClose", Args({{"value", true}})).kind, Kind::kSuccess);

  MINMAXINFO info{};
  info.ptMinTrackSize = {11, 22};
  // A window procedure returns 0 after it processes WM_GETMINMAXINFO.
  EXPECT_EQ(SendMessageW(host.runner(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 320);
  EXPECT_EQ(info.ptMinTrackSize.y, 240);

  // Cleared first, so Events holds only what the posted close produced.
  host.ClearSent();
  PostMessageW(host.runner(), WM_CLOSE, 0, 0);
  WindowChannelHost::Pump(100);
  EXPECT_TRUE(IsWindow(host.runner()));
  EXPECT_THAT(host.Events(), ::testing::Contains("close"));
}

struct ErrorCase {
  const char* method;
  std::optional<EncodableValue> args;
  const char* code;
  const char* message;
};

// Covers missing arguments, wrong value types, a list or a string in place of a map, a non-string
// key, missing halves of a pair, and case or trailing-space variants of enumerated strings.
// setMinimumSize rejects the int32 800 and the int64 600 alike, so only doubles pass. For
// setTitleBarStyle, a wrong type or missing key gives the combined message, while an unknown style
// string gives "setTitleBarStyle: style" alone, so the type check comes first.
TEST(WindowChannelErrors, EveryFailureAnswersItsCodeAndMessage) {
  // A map keyed by the integer 1, so a lookup of the string key "inactive" finds nothing even
  // though the value is a bool.
  const EncodableValue mistyped_key(EncodableMap{{EncodableValue(1), EncodableValue(true)}});
  const std::vector<ErrorCase> cases = {
      {"show", std::nullopt, "bad_args", "show: inactive"},
      {"show", Args({{"inactive", 1}}), "bad_args", "show: inactive"},
      {"show", EncodableValue(EncodableList{EncodableValue(true)}), "bad_args", "show: inactive"},
      {"show", EncodableValue("inactive"), "bad_args", "show: inactive"},
      {"show", mistyped_key, "bad_args", "show: inactive"},
      {"setPreventClose", Args({}), "bad_args", "setPreventClose: value"},
      {"setPreventClose", Args({{"value", "true"}}), "bad_args", "setPreventClose: value"},
      {"setFullScreen", Args({{"value", 1}}), "bad_args", "setFullScreen: value"},
      {"setMinimumSize", Args({{"width", 800}, {"height", 600}}), "bad_args",
       "setMinimumSize: width/height"},
      {"setMinimumSize", Args({{"width", 800.0}}), "bad_args", "setMinimumSize: width/height"},
      {"setMinimumSize", Args({{"width", 800.0}, {"height", int64_t{600}}}), "bad_args",
       "setMinimumSize: width/height"},
      {"setAlwaysOnTop", Args({{"value", EncodableValue()}}), "bad_args", "setAlwaysOnTop: value"},
      {"setTitleBarStyle", Args({{"style", "hidden"}}), "bad_args",
       "setTitleBarStyle: style/windowButtonVisibility"},
      {"setTitleBarStyle", Args({{"windowButtonVisibility", true}}), "bad_args",
       "setTitleBarStyle: style/windowButtonVisibility"},
      {"setTitleBarStyle", Args({{"style", 1}, {"windowButtonVisibility", true}}), "bad_args",
       "setTitleBarStyle: style/windowButtonVisibility"},
      {"setTitleBarStyle", Args({{"style", "Hidden"}, {"windowButtonVisibility", true}}),
       "bad_args", "setTitleBarStyle: style"},
      {"setTitleBarStyle", Args({{"style", "hidden "}, {"windowButtonVisibility", true}}),
       "bad_args", "setTitleBarStyle: style"},
      {"setSkipTaskbar", Args({{"value", 0}}), "bad_args", "setSkipTaskbar: value"},
      {"setRoundedCorners", std::nullopt, "bad_args", "setRoundedCorners: value"},
      {"isEffectSupported", Args({}), "bad_args", "isEffectSupported: effect"},
      {"isEffectSupported", Args({{"effect", "Mica"}}), "bad_args", "isEffectSupported: effect"},
      {"isEffectSupported", Args({{"effect", "none "}}), "bad_args", "isEffectSupported: effect"},
      {"setEffect", Args({{"tint", 0}}), "bad_args", "setEffect: effect"},
      {"setEffect", Args({{"effect", "Mica"}}), "bad_args", "setEffect: effect"},
      // This machine reports a build before Windows 11, where mica cannot be shown; the
      // support check comes before the brightness is looked at.
      {"setEffect", Args({{"effect", "mica"}}), "unsupported", "setEffect: mica"},
      {"setEffect", Args({{"effect", "mica"}, {"brightness", "bright"}}), "unsupported",
       "setEffect: mica"},
      {"setEffect", Args({{"effect", "none"}, {"brightness", "Dark"}}), "bad_args",
       "setEffect: brightness"},
      {"setEffect", Args({{"effect", "none"}, {"brightness", ""}}), "bad_args",
       "setEffect: brightness"},
  };
  WindowChannelHost host;
  // The errors are checked only after ensureInitialized has succeeded on this host.
  ASSERT_EQ(host.Call("ensureInitialized").kind, Kind::kSuccess);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " -> " + c.message);
    const Reply reply = host.Call(c.method, c.args);
    ASSERT_EQ(reply.kind, Kind::kError) << Describe(reply);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.message, c.message);
    // No error may carry details, whether absent or an explicit null.
    EXPECT_FALSE(reply.has_details);
  }
}

// After a show, three rejected setters leave full screen off, topmost off and GWL_STYLE unchanged,
// so validation finishes before the window is touched.
TEST(WindowChannelErrors, AFailedCheckChangesNothing) {
  WindowChannelHost host;
  ASSERT_EQ(host.Call("ensureInitialized").kind, Kind::kSuccess);
  ASSERT_EQ(host.Call("show", Args({{"inactive", false}})).kind, Kind::kSuccess);
  HWND runner = host.runner();
  const LONG_PTR style = GetWindowLongPtrW(runner, GWL_STYLE);

  EXPECT_EQ(host.Call("setFullScreen", Args({{"value", 1}})).kind, Kind::kError);
  EXPECT_EQ(host.Call("isFullScreen").value, EncodableValue(false));
  EXPECT_EQ(host.Call("setAlwaysOnTop", Args({{"value", 1}})).kind, Kind::kError);
  EXPECT_EQ(host.Call("isAlwaysOnTop").value, EncodableValue(false));
  EXPECT_EQ(
      host.Call("setTitleBarStyle", Args({{"style", "Hidden"}, {"windowButtonVisibility", false}}))
          .kind,
      Kind::kError);
  EXPECT_EQ(GetWindowLongPtrW(runner, GWL_STYLE), style);
}

// Method names must match exactly: a different case, surrounding spaces and the empty string all
// answer "not implemented". So does onEvent, a name the plugin only sends. Arguments that are
// valid for show are passed, so the failure comes from the name alone.
TEST(WindowChannelNames, OnlyTheExactNamesAreImplemented) {
  WindowChannelHost host;
  for (const char* name : {"Show", "show ", " show", "SHOW", "isvisible", "ensureinitialized",
                           "startdragging", "onEvent", ""}) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    const Reply reply = host.Call(name, Args({{"inactive", true}}));
    EXPECT_EQ(reply.kind, Kind::kNotImplemented) << Describe(reply);
  }
  // A map of unrelated keys is the same as no arguments.
  const Reply visible = host.Call("isVisible", Args({{"inactive", true}, {"x", 1.0}}));
  ASSERT_EQ(visible.kind, Kind::kSuccess) << Describe(visible);
  EXPECT_EQ(visible.value, EncodableValue(false));
}

TEST(WindowChannelNames, BytesThatAreNoMethodCallNeverReachThePlugin) {
  WindowChannelHost host;
  host.ClearSent();
  // A lone string value (type 7) is no method call: the wrapper answers it, empty.
  const Reply reply = host.CallRaw({7, 4, 's', 'h', 'o', 'w'});
  // OnReply maps both an empty reply and a not-implemented envelope to this kind.
  EXPECT_EQ(reply.kind, Kind::kNotImplemented);
  // A hand-encoded call of "isVisible" without arguments: [7, 9, "isVisible", 0].
  std::vector<uint8_t> call = {7, 9};
  for (char c : std::string("isVisible")) call.push_back(static_cast<uint8_t>(c));
  call.push_back(0);
  const Reply visible = host.CallRaw(call);
  ASSERT_EQ(visible.kind, Kind::kSuccess) << Describe(visible);
  EXPECT_EQ(visible.value, EncodableValue(false));  // no window attached yet
}

// Every test starts after ensureInitialized and an active show, then pumps for 50 ms so the posted
// show work has run before the test body looks at the window.
class AttachedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Call("ensureInitialized").kind, Kind::kSuccess);
    ASSERT_EQ(host_.Call("show", Args({{"inactive", false}})).kind, Kind::kSuccess);
    WindowChannelHost::Pump(50);
  }
  Reply Call(const std::string& method, std::optional<EncodableValue> args = std::nullopt) {
    return host_.Call(method, std::move(args));
  }
  // Returns only the value, so on an error reply it is null and a comparison with true or false
  // fails.
  EncodableValue Bool(const std::string& query) { return Call(query).value; }

  WindowChannelHost host_;
};

// Uses a second host, fresh, because the fixture's own host is already attached. The first
// ensureInitialized answers null and hides the visible runner. After a show, a repeated
// ensureInitialized leaves the window visible, and hide then hides it again.
TEST_F(AttachedWindow, EnsureInitializedTakesTheWindowOverHiddenAndShowBringsItBack) {
  WindowChannelHost fresh;
  ASSERT_TRUE(IsWindowVisible(fresh.runner()));
  ASSERT_EQ(fresh.Call("ensureInitialized").value, EncodableValue());
  EXPECT_FALSE(IsWindowVisible(fresh.runner()));
  EXPECT_EQ(fresh.Call("isVisible").value, EncodableValue(false));
  // The same window again does not hide it again.
  ASSERT_EQ(fresh.Call("show", Args({{"inactive", true}})).kind, Kind::kSuccess);
  ASSERT_EQ(fresh.Call("ensureInitialized").kind, Kind::kSuccess);
  EXPECT_TRUE(IsWindowVisible(fresh.runner()));
  EXPECT_EQ(fresh.Call("isVisible").value, EncodableValue(true));
  ASSERT_EQ(fresh.Call("hide").kind, Kind::kSuccess);
  EXPECT_FALSE(IsWindowVisible(fresh.runner()));
}

// Each pair, (x, y) and (width, height), applies only when both halves are doubles. Every ignored
// input still answers null and leaves getBounds at 200, 150, 500, 400. A lone position pair moves
// the window and keeps the 500 x 400 size.
TEST_F(AttachedWindow, BoundsTakeDoublesOnlyAndBothHalvesOfAPair) {
  ASSERT_EQ(
      Call("setBounds", Args({{"x", 200.0}, {"y", 150.0}, {"width", 500.0}, {"height", 400.0}}))
          .value,
      EncodableValue());
  const EncodableValue placed =
      Args({{"x", 200.0}, {"y", 150.0}, {"width", 500.0}, {"height", 400.0}});
  EXPECT_EQ(Call("getBounds").value, placed);

  const std::vector<EncodableValue> ignored = {
      Args({{"x", 10}, {"y", 20}}),                      // integers
      Args({{"x", 10.0}, {"width", 100.0}}),             // half of each pair
      Args({{"width", 100}, {"height", int64_t{100}}}),  // integers again
      EncodableValue(EncodableList{EncodableValue(1.0)}),
  };
  for (const EncodableValue& args : ignored) {
    EXPECT_EQ(Call("setBounds", args).value, EncodableValue());
    EXPECT_EQ(Call("getBounds").value, placed);
  }
  EXPECT_EQ(Call("setBounds", Args({{"x", 250.0}, {"y", 175.0}})).value, EncodableValue());
  EXPECT_EQ(Call("getBounds").value,
            Args({{"x", 250.0}, {"y", 175.0}, {"width", 500.0}, {"height", 400.0}}));
}

TEST_F(AttachedWindow, MinimumSizeReachesTheTrackSize) {
  struct Case {
    EncodableValue args;
    LONG want_x;
    LONG want_y;
  };
  // The track size is reset to 3 x 7 before each send, so the expected numbers show which side the
  // plugin set. A height of 0 leaves 7. A width of -1 gives back 3 and 7, which means the 500
  // width from the previous case was also dropped, so the cases depend on their order.
  const std::vector<Case> cases = {
      {Args({{"width", 320.7}, {"height", 240.2}}), 320, 240},
      {Args({{"width", 500.0}, {"height", 0.0}}), 500, 7},  // no minimum height: system's stands
      {Args({{"width", -1.0}, {"height", 500.0}}), 3, 7},   // a negative side clears both
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Call("setMinimumSize", c.args).value, EncodableValue());
    MINMAXINFO info{};
    info.ptMinTrackSize = {3, 7};
    EXPECT_EQ(SendMessageW(host_.runner(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)),
              0);
    EXPECT_EQ(info.ptMinTrackSize.x, c.want_x);
    EXPECT_EQ(info.ptMinTrackSize.y, c.want_y);
  }
}

// Checks the real WS_EX_TOPMOST bit as well as the plugin's own answer.
TEST_F(AttachedWindow, AlwaysOnTopFollowsTheValue) {
  EXPECT_EQ(Call("setAlwaysOnTop", Args({{"value", true}})).value, EncodableValue());
  EXPECT_EQ(Bool("isAlwaysOnTop"), EncodableValue(true));
  EXPECT_NE(GetWindowLongW(host_.runner(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(Call("setAlwaysOnTop", Args({{"value", false}})).value, EncodableValue());
  EXPECT_EQ(Bool("isAlwaysOnTop"), EncodableValue(false));
}

TEST_F(AttachedWindow, MaximizeMinimizeAndRestoreChangeTheWindowOnceTheCommandsRun) {
  struct Step {
    const char* method;
    const char* query;
    bool want;
  };
  // Steps depend on the state the previous steps left. After maximize and then minimize, the first
  // restore returns to maximized, and only the second restore leaves it.
  const std::vector<Step> steps = {
      {"maximize", "isMaximized", true}, {"unmaximize", "isMaximized", false},
      {"minimize", "isMinimized", true}, {"restore", "isMinimized", false},
      {"maximize", "isMaximized", true}, {"minimize", "isMinimized", true},
      {"restore", "isMaximized", true},  {"restore", "isMaximized", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.method) + " then " + step.query);
    // The commands are posted: the reply comes first, the change after the message loop ran.
    ASSERT_EQ(Call(step.method).value, EncodableValue());
    // Waits up to the default 5000 ms for each query to reach the wanted answer.
    EXPECT_TRUE(WindowChannelHost::PumpUntil(
        [&] { return Bool(step.query) == EncodableValue(step.want); }));
  }
}

// Full-screen bounds are expected to equal the nearest monitor's whole rcMonitor rectangle, as
// doubles. A minimize sent during full screen still answers null, yet isMinimized stays false
// after 100 ms. Leaving full screen restores exactly the bounds read before.
TEST_F(AttachedWindow, FullScreenCoversTheMonitorAndLeavingRestoresTheBounds) {
  const EncodableValue before = Call("getBounds").value;
  ASSERT_EQ(Call("setFullScreen", Args({{"value", true}})).value, EncodableValue());
  EXPECT_EQ(Bool("isFullScreen"), EncodableValue(true));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(host_.runner(), MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& m = monitor.rcMonitor;
  EXPECT_EQ(Call("getBounds").value, Args({{"x", double(m.left)},
                                           {"y", double(m.top)},
                                           {"width", double(m.right - m.left)},
                                           {"height", double(m.bottom - m.top)}}));
  // Minimize is refused in full screen.
  ASSERT_EQ(Call("minimize").value, EncodableValue());
  WindowChannelHost::Pump(100);
  EXPECT_EQ(Bool("isMinimized"), EncodableValue(false));

  ASSERT_EQ(Call("setFullScreen", Args({{"value", false}})).value, EncodableValue());
  EXPECT_EQ(Bool("isFullScreen"), EncodableValue(false));
  EXPECT_EQ(Call("getBounds").value, before);
}

TEST_F(AttachedWindow, FocusMakesTheWindowActive) {
  // A separate top-level STATIC window is made foreground, so focus has something to take
  // activation from.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  WindowChannelHost::Pump(50);
  // Tests beside this one may take the desktop's foreground at any moment: try until it held.
  EXPECT_TRUE(WindowChannelHost::PumpUntil(
      [&] {
        if (Call("focus").value != EncodableValue()) return false;
        WindowChannelHost::Pump(50);
        return GetActiveWindow() == host_.runner();
      },
      20000));
  DestroyWindow(other);
}

// A hidden title bar with hidden buttons removes WS_SYSMENU. Going back to normal restores it,
// even with windowButtonVisibility still false. The taskbar and corner setters are only checked to
// answer null for both values.
TEST_F(AttachedWindow, TitleBarStyleAndTaskbarAndCorners) {
  HWND runner = host_.runner();
  ASSERT_EQ(Call("setTitleBarStyle", Args({{"style", "hidden"}, {"windowButtonVisibility", false}}))
                .value,
            EncodableValue());
  EXPECT_EQ(GetWindowLongPtrW(runner, GWL_STYLE) & WS_SYSMENU, 0);
  ASSERT_EQ(Call("setTitleBarStyle", Args({{"style", "normal"}, {"windowButtonVisibility", false}}))
                .value,
            EncodableValue());
  EXPECT_NE(GetWindowLongPtrW(runner, GWL_STYLE) & WS_SYSMENU, 0);
  for (bool value : {true, false}) {
    EXPECT_EQ(Call("setSkipTaskbar", Args({{"value", value}})).value, EncodableValue());
    EXPECT_EQ(Call("setRoundedCorners", Args({{"value", value}})).value, EncodableValue());
  }
  EXPECT_EQ(Bool("isPositionSupported"), EncodableValue(true));
}

TEST_F(AttachedWindow, EffectsThisSystemCanShow) {
  // Mica needs Windows 11; the accent effects need user32's composition attribute.
  const bool accents =
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute") != nullptr;
  EXPECT_EQ(Call("isEffectSupported", Args({{"effect", "none"}})).value, EncodableValue(true));
  // Expected false, which matches the note on this machine's build in the error table.
  EXPECT_EQ(Call("isEffectSupported", Args({{"effect", "mica"}})).value, EncodableValue(false));
  EXPECT_EQ(Call("isEffectSupported", Args({{"effect", "transparent"}})).value,
            EncodableValue(accents));
  EXPECT_EQ(Call("isEffectSupported", Args({{"effect", "blur"}})).value, EncodableValue(accents));

  // With effect none, tint and brightness of other types pass: a double tint and an integer
  // brightness are accepted here. A brightness string outside the known values, such as "Dark",
  // fails in the error table.
  const std::vector<EncodableValue> accepted = {
      Args({{"effect", "none"}}),
      Args({{"effect", "none"}, {"tint", int64_t{0x80FF0000}}, {"brightness", "light"}}),
      Args({{"effect", "none"}, {"tint", -1}, {"brightness", "dark"}}),
      Args({{"effect", "none"}, {"tint", 1.5}, {"brightness", 1}}),
  };
  for (const EncodableValue& args : accepted) {
    EXPECT_EQ(Call("setEffect", args).value, EncodableValue());
  }
  if (accents) {
    EXPECT_EQ(Call("setEffect", Args({{"effect", "blur"}, {"tint", 0x20304050}})).value,
              EncodableValue());
  } else {
    // Only the message is compared. Without the accent export, the expected code is not checked.
    EXPECT_EQ(Call("setEffect", Args({{"effect", "blur"}})).message, "setEffect: blur");
  }
}

TEST_F(AttachedWindow, StartDraggingAnswersWhenTheMoveLoopEnds) {
  // The button is up before the loop starts, so the system's move loop ends at once.
  PostMessageW(host_.runner(), WM_LBUTTONUP, 0, 0);
  PostMessageW(host_.runner(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(Call("startDragging").value, EncodableValue());
  EXPECT_TRUE(IsWindow(host_.runner()));
}

// Both integer widths are cut to their low 32 bits: -1 gives 0xFFFFFFFF, int64 0x123456789 keeps
// 0x23456789, and int64 -2 gives 0xFFFFFFFE. A double, a string, an explicit null, a missing key
// and a null map all give 0.
TEST(TintArgument, TakesBothIntegerWidthsAndNothingElse) {
  struct Case {
    std::optional<EncodableValue> tint;
    uint32_t want;
  };
  const std::vector<Case> cases = {
      {EncodableValue(-1), 0xFFFFFFFFu},
      {EncodableValue(0x7F102030), 0x7F102030u},
      {EncodableValue(int64_t{0x80FF0000}), 0x80FF0000u},
      {EncodableValue(int64_t{0x123456789}), 0x23456789u},
      {EncodableValue(int64_t{-2}), 0xFFFFFFFEu},
      {EncodableValue(1.5), 0},
      {EncodableValue("0xFF000000"), 0},
      {EncodableValue(), 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EncodableMap map;
    // When tint is absent the map stays empty, which tests the missing-key case as distinct from
    // an explicit null value.
    if (c.tint) map[EncodableValue("tint")] = *c.tint;
    EXPECT_EQ(GetTintArg(&map), c.want);
  }
  EXPECT_EQ(GetTintArg(nullptr), 0u);
}

}  // namespace
}  // namespace window::testing
