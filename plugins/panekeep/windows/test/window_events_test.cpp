// Window events as the Dart side receives them: "onEvent" calls on channel "window", in order
// with the replies, from a real runner window.

#include <flutter/encodable_value.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window_channel_host.h"
#include "window_test_main.h"

namespace window::testing {
namespace {

using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = Reply::Kind;

const std::vector<std::string> kSizeEvents = {"maximize", "unmaximize", "minimize", "restore"};

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Call("ensureInitialized").kind, Kind::kSuccess);
    ASSERT_EQ(host_.Call("show", Args({{"inactive", false}})).kind, Kind::kSuccess);
    // Let the geometry of the first show settle before watching.
    WindowChannelHost::Pump(400);
    host_.ClearSent();
  }
  Reply Call(const std::string& method, std::optional<EncodableValue> args = std::nullopt) {
    return host_.Call(method, std::move(args));
  }
  size_t Count(const std::string& name) const {
    const auto events = host_.Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), name));
  }

  WindowChannelHost host_;
};

TEST_F(WindowEvents, EveryEventIsOneNameOnWindowAndAwaitsNoReply) {
  Call("hide");
  Call("show", Args({{"inactive", false}}));
  Call("setFullScreen", Args({{"value", true}}));
  Call("setFullScreen", Args({{"value", false}}));
  WindowChannelHost::Pump(300);
  const auto sent = host_.Sent();
  ASSERT_FALSE(sent.empty());
  for (const SentEvent& event : sent) {
    EXPECT_EQ(event.channel, "window");
    EXPECT_EQ(event.method, "onEvent");
    EXPECT_FALSE(event.awaits_reply);
    EXPECT_FALSE(event.name.empty()) << "arguments are not exactly {\"name\": <text>}";
  }
}

TEST_F(WindowEvents, FullScreenEventsComeBeforeTheReply) {
  for (bool value : {true, false}) {
    const char* name = value ? "enter-full-screen" : "leave-full-screen";
    SCOPED_TRACE(name);
    host_.ClearSent();
    const Reply reply = Call("setFullScreen", Args({{"value", value}}));
    ASSERT_EQ(reply.kind, Kind::kSuccess);
    const auto events = host_.Events();
    const auto at = std::find(events.begin(), events.end(), name);
    ASSERT_NE(at, events.end());
    EXPECT_LT(static_cast<size_t>(at - events.begin()), reply.sent_before);
    // Again with the same value: nothing happens, nothing is sent.
    host_.ClearSent();
    ASSERT_EQ(Call("setFullScreen", Args({{"value", value}})).kind, Kind::kSuccess);
    EXPECT_EQ(Count(name), 0u);
  }
}

TEST_F(WindowEvents, SizeChangesGiveTheirEvents) {
  struct Scenario {
    std::vector<const char*> methods;
    std::vector<std::string> events;
  };
  const std::vector<Scenario> scenarios = {
      {{"maximize", "unmaximize"}, {"maximize", "unmaximize"}},
      {{"minimize", "restore"}, {"minimize", "restore"}},
      // Minimized from maximized comes back maximized: no "restore".
      {{"maximize", "minimize", "restore", "restore"},
       {"maximize", "minimize", "maximize", "unmaximize"}},
  };
  for (const Scenario& scenario : scenarios) {
    host_.ClearSent();
    size_t step = 0;
    for (const char* method : scenario.methods) {
      ASSERT_EQ(Call(method).kind, Kind::kSuccess);
      ++step;
      ASSERT_TRUE(WindowChannelHost::PumpUntil([&] {
        return OnlyEvents(host_.Events(), kSizeEvents).size() >= step;
      })) << method;
    }
    WindowChannelHost::Pump(100);
    EXPECT_THAT(OnlyEvents(host_.Events(), kSizeEvents), ElementsAreArray(scenario.events));
  }
  // A restore while the window is already normal says nothing.
  host_.ClearSent();
  SendMessageW(host_.runner(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
  EXPECT_TRUE(OnlyEvents(host_.Events(), kSizeEvents).empty());
}

TEST_F(WindowEvents, FullScreenSendsNoSizeEvents) {
  ASSERT_EQ(Call("maximize").kind, Kind::kSuccess);
  ASSERT_TRUE(WindowChannelHost::PumpUntil([&] { return IsZoomed(host_.runner()) != FALSE; }));
  ASSERT_EQ(Call("setFullScreen", Args({{"value", true}})).kind, Kind::kSuccess);
  host_.ClearSent();
  for (WPARAM kind : {SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_RESTORED}) {
    SendMessageW(host_.runner(), WM_SIZE, kind, MAKELPARAM(640, 480));
  }
  EXPECT_TRUE(OnlyEvents(host_.Events(), kSizeEvents).empty());
}

TEST_F(WindowEvents, CloseIsReportedAndPreventionKeepsTheWindow) {
  HWND runner = host_.runner();
  ASSERT_EQ(Call("setPreventClose", Args({{"value", true}})).kind, Kind::kSuccess);
  ASSERT_EQ(Call("close").kind, Kind::kSuccess);
  ASSERT_TRUE(WindowChannelHost::PumpUntil([&] { return Count("close") == 1; }));
  WindowChannelHost::Pump(100);
  EXPECT_TRUE(IsWindow(runner));
  EXPECT_TRUE(IsWindowVisible(runner));

  ASSERT_EQ(Call("setPreventClose", Args({{"value", false}})).kind, Kind::kSuccess);
  host_.ClearSent();
  ASSERT_EQ(Call("close").kind, Kind::kSuccess);
  EXPECT_TRUE(WindowChannelHost::PumpUntil([&] { return !IsWindow(runner); }));
  EXPECT_EQ(Count("close"), 1u);
}

TEST_F(WindowEvents, FocusAndBlurFollowActivation) {
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 0,
                               200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  HWND runner = host_.runner();
  auto activate = [&](HWND window) {
    SetForegroundWindow(window);
    SetActiveWindow(window);
    WindowChannelHost::Pump(100);
    return GetActiveWindow() == window;
  };
  auto last = [&] {
    const auto events = OnlyEvents(host_.Events(), {"focus", "blur"});
    return events.empty() ? std::string("(none)") : events.back();
  };
  // The foreground belongs to the whole desktop, and a test running beside this one may take it
  // at any moment; so the round runner -> other -> runner is tried until one went through
  // undisturbed.
  std::vector<std::string> seen;
  const bool held = WindowChannelHost::PumpUntil(
      [&] {
        if (!activate(runner)) return false;
        host_.ClearSent();
        if (!activate(other)) return false;
        seen = {last()};
        host_.ClearSent();
        if (!activate(runner)) return false;
        seen.push_back(last());
        return seen == std::vector<std::string>{"blur", "focus"};
      },
      30000);
  EXPECT_TRUE(held) << "last round gave: " << ::testing::PrintToString(seen);
  DestroyWindow(other);
}

TEST_F(WindowEvents, ShowAndHide) {
  ASSERT_EQ(Call("hide").kind, Kind::kSuccess);
  ASSERT_EQ(Call("show", Args({{"inactive", true}})).kind, Kind::kSuccess);
  // Any other value than 1 counts as hiding (2: the owner was minimized).
  SendMessageW(host_.runner(), WM_SHOWWINDOW, 2, SW_PARENTCLOSING);
  EXPECT_THAT(OnlyEvents(host_.Events(), {"show", "hide"}), ElementsAre("hide", "show", "hide"));
}

TEST_F(WindowEvents, OneGeometryChangeAfterABurstOfMoves) {
  HWND runner = host_.runner();
  // The moves come without a message loop in between, so however slow the machine, the timer
  // can only fire after the last of them.
  for (int i = 0; i < 10; ++i) {
    SetWindowPos(runner, nullptr, 100 + 7 * i, 80 + 3 * i, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(50);
  }
  EXPECT_EQ(Count("geometry-changed"), 0u);
  ASSERT_TRUE(WindowChannelHost::PumpUntil([&] { return Count("geometry-changed") >= 1; }));
  WindowChannelHost::Pump(500);
  EXPECT_EQ(Count("geometry-changed"), 1u);

  // Z order only, and a timer of someone else: nothing.
  host_.ClearSent();
  SetWindowPos(runner, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  SetTimer(runner, 0x1234, 20, nullptr);
  WindowChannelHost::Pump(500);
  KillTimer(runner, 0x1234);
  EXPECT_EQ(Count("geometry-changed"), 0u);
}

TEST_F(WindowEvents, AnotherInstanceActivatesThisOne) {
  HWND runner = host_.runner();
  RECT before{};
  GetWindowRect(runner, &before);
  ASSERT_EQ(RunActivatingInstance(runner), 0u);
  ASSERT_TRUE(WindowChannelHost::PumpUntil([&] { return Count("activate") >= 1; }, 10000));
  WindowChannelHost::Pump(100);
  EXPECT_EQ(Count("activate"), 1u);
  // Message 0 is never taken for the activation message.
  SendMessageW(runner, WM_NULL, 0, 0);
  EXPECT_EQ(Count("activate"), 1u);
  // Only reported: the window is where and as it was.
  RECT after{};
  GetWindowRect(runner, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_TRUE(IsWindowVisible(runner));
  EXPECT_FALSE(IsIconic(runner));
}

TEST(WindowEventsDetached, EventsFlowBeforeEnsureInitialized) {
  WindowChannelHost host;
  host.ClearSent();
  ShowWindow(host.runner(), SW_MAXIMIZE);
  WindowChannelHost::Pump(50);
  ShowWindow(host.runner(), SW_RESTORE);
  WindowChannelHost::Pump(50);
  EXPECT_THAT(OnlyEvents(host.Events(), kSizeEvents), ElementsAre("maximize", "unmaximize"));
}

}  // namespace
}  // namespace window::testing
