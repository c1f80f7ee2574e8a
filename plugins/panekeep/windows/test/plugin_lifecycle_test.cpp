// The plugin's life in its engine: the export a runner calls, the delegate it adds and removes.

#include <flutter_test_engine.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "window_channel_host.h"
#include "window_controller.h"

namespace window::testing {
namespace {

using Kind = Reply::Kind;

TEST(PluginLifecycle, TheExportsCarryUndecoratedNames) {
  HMODULE module = GetModuleHandleW(L"panekeep.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"PanekeepCApiRegisterWithRegistrar", "PanekeepFindRunningWindow",
                           "PanekeepActivateWindow"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
}

HostOptions WithoutPlugin() {
  HostOptions options;
  options.register_plugin = false;
  return options;
}

bool GeometryTimerPending(HWND window) {
  MSG message;
  bool pending = false;
  while (PeekMessageW(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    pending = pending || message.wParam == kGeometryTimerId;
  }
  return pending;
}

TEST(PluginLifecycle, RegistrationHooksTheWindowAndShutDownUnhooksIt) {
  WindowChannelHost host(WithoutPlugin());
  FlutterTestEngineRef engine = host.engine();
  EXPECT_EQ(FlutterTestEngineGetWindowProcDelegateCount(engine), 0u);
  EXPECT_FALSE(FlutterTestEngineHasChannelHandler(engine, "window"));

  host.RegisterPlugin();
  EXPECT_EQ(FlutterTestEngineGetWindowProcDelegateCount(engine), 1u);
  EXPECT_TRUE(FlutterTestEngineHasChannelHandler(engine, "window"));
  EXPECT_EQ(host.Call("isPositionSupported").kind, Kind::kSuccess);
  host.ClearSent();
  ShowWindow(host.runner(), SW_HIDE);
  EXPECT_FALSE(host.Events().empty());

  // The plugin goes with the engine's registrar and takes its delegate along: the engine counts
  // what is still registered once the destruction handlers have run.
  FlutterTestEngineShutDown(engine);
  EXPECT_EQ(FlutterTestEngineGetWindowProcDelegateCount(engine), 0u);
  host.ClearSent();
  ShowWindow(host.runner(), SW_SHOW);
  SendMessageW(host.runner(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host.Events().empty());
}

// The engine detaches its messenger before it destroys the plugins, so a plugin destructor that
// touches its channel ends the program here as it crashes a real app at every exit.
TEST(PluginLifecycle, ShuttingDownWithBothPluginsEndsCleanly) {
  WindowChannelHost host;
  FlutterTestEngineRef engine = host.engine();
  HMODULE airtally = LoadLibraryW(L"airtally.dll");
  ASSERT_NE(airtally, nullptr);
  auto register_airtally = reinterpret_cast<void (*)(FlutterDesktopPluginRegistrarRef)>(
      reinterpret_cast<void (*)()>(GetProcAddress(airtally, "AirtallyCApiRegisterWithRegistrar")));
  ASSERT_NE(register_airtally, nullptr);
  register_airtally(FlutterTestEngineGetRegistrar(engine, "AirtallyCApi"));
  ASSERT_TRUE(FlutterTestEngineHasChannelHandler(engine, "wifi_ssid"));
  ASSERT_EQ(host.Call("ensureInitialized").kind, Kind::kSuccess);

  // Events on their way: a move whose "geometry-changed" is still due, and a close.
  host.ClearSent();
  SetWindowPos(host.runner(), nullptr, 150, 110, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PostMessageW(host.runner(), WM_CLOSE, 0, 0);
  FlutterTestEngineShutDown(engine);
  EXPECT_EQ(FlutterTestEngineGetWindowProcDelegateCount(engine), 0u);
  host.Pump(kGeometryDebounceMs + 100);
  EXPECT_TRUE(host.Events().empty());
}

// The debounce timer is set on the window of the message, attached or not; it goes with the
// plugin.
TEST(PluginLifecycle, TheGeometryTimerGoesWithThePlugin) {
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "before ensureInitialized");
    WindowChannelHost host;
    if (attached) {
      ASSERT_EQ(host.Call("ensureInitialized").kind, Kind::kSuccess);
    }
    GeometryTimerPending(host.runner());
    SetWindowPos(host.runner(), nullptr, 160, 120, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    FlutterTestEngineShutDown(host.engine());
    Sleep(kGeometryDebounceMs + 100);
    EXPECT_FALSE(GeometryTimerPending(host.runner()));
  }
}

}  // namespace
}  // namespace window::testing
