// The plugin's life in its engine: the export a runner calls, the delegate it adds and removes.

#include <flutter_test_engine.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "window_channel_host.h"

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

TEST(PluginLifecycle, RegistrationHooksTheWindowAndShutDownUnhooksIt) {
  WindowChannelHost host(HostOptions{.register_plugin = false});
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

  // The plugin goes with the engine's registrar and takes its delegate along.
  FlutterTestEngineShutDown(engine);
  EXPECT_EQ(FlutterTestEngineGetWindowProcDelegateCount(engine), 0u);
  EXPECT_FALSE(FlutterTestEngineHasChannelHandler(engine, "window"));
  host.ClearSent();
  ShowWindow(host.runner(), SW_SHOW);
  SendMessageW(host.runner(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host.Events().empty());
}

}  // namespace
}  // namespace window::testing
