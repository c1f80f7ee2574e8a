// The test engine together with the client wrapper, as a plugin meets them: registrar, method
// channel both ways, window-procedure delegates and teardown.
#include <flutter/method_channel.h>
#include <flutter/method_result_functions.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_test/test_engine.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_test::ReplyKind;
using flutter_test::TestEngine;

// Gets the client wrapper's registrar for this engine's C registrar, which is how a real plugin
// receives it.
flutter::PluginRegistrarWindows* WrapperRegistrar(TestEngine& engine) {
  return flutter::PluginRegistrarManager::GetInstance()
      ->GetRegistrar<flutter::PluginRegistrarWindows>(engine.registrar());
}

// A plugin that answers "echo", "fail", leaves "hold" unanswered, and records its death.
class EchoPlugin : public flutter::Plugin {
 public:
  // The handler counts every call that reaches it. "twice" answers two times, to exercise the
  // wrapper dropping a second answer, and any other name is not implemented.
  EchoPlugin(flutter::PluginRegistrarWindows* registrar, bool* destroyed) : destroyed_(destroyed) {
    channel_ = std::make_unique<flutter::MethodChannel<EncodableValue>>(
        registrar->messenger(), "echo", &flutter::StandardMethodCodec::GetInstance());
    channel_->SetMethodCallHandler([this](const auto& call, auto result) {
      ++calls_;
      if (call.method_name() == "echo") {
        // "echo" sends back the call's own arguments as the success value.
        result->Success(*call.arguments());
      } else if (call.method_name() == "fail") {
        result->Error("E", "failed", EncodableValue(int32_t{7}));
      } else if (call.method_name() == "hold") {
        // Keeping the result leaves the call pending until the test answers it through held().
        held_ = std::move(result);
      } else if (call.method_name() == "twice") {
        result->Success();
        result->Success(EncodableValue(true));
      } else {
        result->NotImplemented();
      }
    });
  }
  // destroyed must outlive the plugin, because the destructor writes through it.
  ~EchoPlugin() override { *destroyed_ = true; }

  flutter::MethodChannel<EncodableValue>& channel() { return *channel_; }
  std::unique_ptr<flutter::MethodResult<EncodableValue>>& held() { return held_; }
  int calls() const { return calls_; }

 private:
  bool* destroyed_;
  int calls_ = 0;
  std::unique_ptr<flutter::MethodChannel<EncodableValue>> channel_;
  std::unique_ptr<flutter::MethodResult<EncodableValue>> held_;
};

TEST(TestEngine, OwnsARunnerWindowWithAChildView) {
  TestEngine engine;
  // GetClassNameW leaves the buffer zeroed when it fails, so a bad runner window shows up as a
  // failed comparison.
  ASSERT_TRUE(engine.valid());
  wchar_t name[64] = {};
  GetClassNameW(engine.runner_window(), name, 64);
  EXPECT_STREQ(name, L"FLUTTER_RUNNER_WIN32_WINDOW");
  EXPECT_EQ(GetParent(engine.view_window()), engine.runner_window());
  EXPECT_EQ(WrapperRegistrar(engine)->GetView()->GetNativeWindow(), engine.view_window());

  // The view follows the runner's client area.
  SetWindowPos(engine.runner_window(), nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
  // After SetWindowPos resizes the runner to 640 × 480, the view's client area must already match
  // the runner's, with no message pumping in between.
  RECT client, view;
  GetClientRect(engine.runner_window(), &client);
  GetClientRect(engine.view_window(), &view);
  EXPECT_EQ(view.right, client.right);
  EXPECT_EQ(view.bottom, client.bottom);
}

TEST(TestEngine, DeliversMethodCallsAndReturnsTheirReplies) {
  TestEngine engine;
  bool destroyed = false;
  auto* registrar = WrapperRegistrar(engine);
  // The registrar takes ownership of the plugin, and echo stays valid only while the engine lives.
  auto plugin = std::make_unique<EchoPlugin>(registrar, &destroyed);
  EchoPlugin* echo = plugin.get();
  registrar->AddPlugin(std::move(plugin));

  EncodableValue arguments(EncodableMap{{EncodableValue("k"), EncodableValue(1.5)}});
  auto reply = engine.InvokeMethod("echo", "echo", arguments);
  EXPECT_EQ(reply.kind, ReplyKind::kSuccess);
  EXPECT_EQ(reply.value, arguments);

  reply = engine.InvokeMethod("echo", "fail");
  EXPECT_EQ(reply.kind, ReplyKind::kError);
  EXPECT_EQ(reply.error_code, "E");
  EXPECT_EQ(reply.error_message, "failed");
  EXPECT_EQ(reply.error_details, EncodableValue(int32_t{7}));

  // The plugin answers an unknown method with NotImplemented, which arrives as empty bytes and
  // decodes to kNotImplemented.
  EXPECT_EQ(engine.InvokeMethod("echo", "other").kind, ReplyKind::kNotImplemented);
  // A second answer is dropped by the wrapper: the first one stands, and the engine counts it.
  EXPECT_EQ(engine.extra_answer_count(), 0u);
  reply = engine.InvokeMethod("echo", "twice");
  // The first answer was Success() with no value, so the reply is the success flag followed by a
  // null.
  EXPECT_EQ(reply.bytes, (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(engine.extra_answer_count(), 1u);

  // An answer given later arrives later.
  size_t ticket = engine.Dispatch("echo", TestEngine::EncodeMethodCall("hold", EncodableValue()));
  // The call is held, so the slot has no answer yet and the engine counts one reply outstanding.
  EXPECT_FALSE(engine.ReplyOf(ticket));
  EXPECT_EQ(engine.pending_reply_count(), 1u);
  // Answering the held result delivers the reply through OnReply, filling the slot and clearing
  // the pending count.
  echo->held()->Success(EncodableValue("late"));
  ASSERT_TRUE(engine.ReplyOf(ticket));
  EXPECT_EQ(TestEngine::DecodeReply(*engine.ReplyOf(ticket)).value, EncodableValue("late"));
  EXPECT_EQ(engine.pending_reply_count(), 0u);

  // Bytes that are no method call get the empty reply and never reach the plugin.
  int calls = echo->calls();
  // {0x03, 0x01} is a truncated int32 and no method call, so the wrapper replies empty without
  // calling the handler.
  EXPECT_EQ(engine.Send("echo", {0x03, 0x01}), std::vector<uint8_t>{});
  EXPECT_EQ(echo->calls(), calls);
  // Nobody listens on other channels.
  EXPECT_EQ(engine.Send("nobody", {0x00}), std::vector<uint8_t>{});
}

// A call sent without a result object is recorded as not awaiting a reply, and one sent with a
// result is recorded as awaiting one.
TEST(TestEngine, RecordsWhatThePluginSends) {
  TestEngine engine;
  bool destroyed = false;
  auto* registrar = WrapperRegistrar(engine);
  auto plugin = std::make_unique<EchoPlugin>(registrar, &destroyed);
  EchoPlugin* echo = plugin.get();
  registrar->AddPlugin(std::move(plugin));

  echo->channel().InvokeMethod("onEvent", std::make_unique<EncodableValue>(EncodableMap{
                                              {EncodableValue("name"), EncodableValue("focus")}}));
  std::optional<EncodableValue> answer;
  echo->channel().InvokeMethod(
      "ask", nullptr,
      std::make_unique<flutter::MethodResultFunctions<EncodableValue>>(
          [&](const EncodableValue* value) { answer = value ? *value : EncodableValue(); }, nullptr,
          nullptr));

  auto calls = engine.SentMethodCalls("echo");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "onEvent");
  EXPECT_EQ(calls[0].arguments,
            EncodableValue(EncodableMap{{EncodableValue("name"), EncodableValue("focus")}}));
  EXPECT_FALSE(calls[0].awaits_reply);
  EXPECT_EQ(calls[1].method, "ask");
  EXPECT_TRUE(calls[1].awaits_reply);

  const EncodableValue yes(true);
  // The reply travels back to the plugin's result lambda before ReplyToSent returns. Answering a
  // message that awaits no reply returns false.
  EXPECT_TRUE(engine.ReplyToSent(
      calls[1].index, *flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&yes)));
  EXPECT_EQ(answer, std::optional<EncodableValue>(yes));
  EXPECT_FALSE(engine.ReplyToSent(calls[0].index, {0x00, 0x00}));
}

TEST(TestEngine, AsksDelegatesInAscendingIdOrderAndTheFirstAnswerWins) {
  TestEngine engine;
  auto* registrar = WrapperRegistrar(engine);
  std::vector<std::string> asked;
  const UINT probe = WM_APP + 1;
  // Each delegate logs its name only for the probe message, then returns its preset answer.
  // nullopt lets the next delegate be asked.
  auto make = [&](std::string name, std::optional<LRESULT> answer) {
    return [&asked, name, answer](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message != probe) return std::nullopt;
      asked.push_back(name);
      return answer;
    };
  };
  int first = registrar->RegisterTopLevelWindowProcDelegate(make("first", std::nullopt));
  int second = registrar->RegisterTopLevelWindowProcDelegate(make("second", 42));
  int third = registrar->RegisterTopLevelWindowProcDelegate(make("third", 7));
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(engine.window_proc_delegate_count(), 1u);  // one hook per wrapper registrar

  // "first" passes, "second" answers 42, and "third" is never asked.
  EXPECT_EQ(SendMessageW(engine.runner_window(), probe, 0, 0), 42);
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));

  registrar->UnregisterTopLevelWindowProcDelegate(second);
  asked.clear();
  // With "second" gone, "third" is next after "first" and answers 7.
  EXPECT_EQ(SendMessageW(engine.runner_window(), probe, 0, 0), 7);
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "third"}));

  // Posted messages go the same way once pumped.
  asked.clear();
  PostMessageW(engine.runner_window(), probe, 0, 0);
  // Posted messages reach the delegates only when the queue is pumped, and in the same order as
  // sent ones.
  TestEngine::PumpMessages();
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "third"}));

  // With the last delegate gone, the wrapper's hook leaves the engine.
  registrar->UnregisterTopLevelWindowProcDelegate(first);
  // One delegate is still registered, so the wrapper keeps its single hook in the engine.
  EXPECT_EQ(engine.window_proc_delegate_count(), 1u);
  registrar->UnregisterTopLevelWindowProcDelegate(third);
  EXPECT_EQ(engine.window_proc_delegate_count(), 0u);
  asked.clear();
  // With no delegates, the probe falls through to the window's default handling, which returns 0
  // here.
  EXPECT_EQ(SendMessageW(engine.runner_window(), probe, 0, 0), 0);
  EXPECT_TRUE(asked.empty());
}

// Both ways of ending must destroy the plugin, stop the engine and remove its channel handler.
// Destroying the window also clears runner_window, while ShutDown leaves the window alive.
TEST(TestEngine, ShuttingDownDestroysThePlugins) {
  struct Case {
    const char* name;
    bool by_window;  // destroy the runner window instead of shutting the engine down
  } cases[] = {{"engine shut down", false}, {"runner window destroyed", true}};
  for (const auto& c : cases) {
    TestEngine engine;
    bool destroyed = false;
    auto* registrar = WrapperRegistrar(engine);
    registrar->AddPlugin(std::make_unique<EchoPlugin>(registrar, &destroyed));
    registrar->RegisterTopLevelWindowProcDelegate(
        [](HWND, UINT, WPARAM, LPARAM) { return std::optional<LRESULT>(); });
    ASSERT_TRUE(engine.has_channel_handler("echo")) << c.name;

    if (c.by_window) {
      DestroyWindow(engine.runner_window());
      EXPECT_EQ(engine.runner_window(), nullptr) << c.name;
    } else {
      engine.ShutDown();
      EXPECT_TRUE(IsWindow(engine.runner_window())) << c.name;
    }
    EXPECT_TRUE(destroyed) << c.name;
    EXPECT_FALSE(engine.running()) << c.name;
    EXPECT_FALSE(engine.has_channel_handler("echo")) << c.name;
    // Nobody unregistered the delegate: the engine reports it rather than dropping it.
    EXPECT_EQ(engine.window_proc_delegate_count(), 1u) << c.name;
    // A new engine gets a new wrapper registrar.
    TestEngine next;
    // The wrapper registrar must still be obtainable for a fresh engine after the previous one was
    // torn down.
    EXPECT_NE(WrapperRegistrar(next), nullptr) << c.name;
  }
}

// A plugin that does something with its channel while it is destroyed.
class TeardownPlugin : public flutter::Plugin {
 public:
  using Action = std::function<void(TeardownPlugin&)>;
  // Takes the channel "teardown", whose handler keeps each call's result so that held() has
  // something to answer.
  TeardownPlugin(flutter::PluginRegistrarWindows* registrar, Action on_destroy)
      : on_destroy_(std::move(on_destroy)) {
    channel_ = std::make_unique<flutter::MethodChannel<EncodableValue>>(
        registrar->messenger(), "teardown", &flutter::StandardMethodCodec::GetInstance());
    channel_->SetMethodCallHandler([this](const auto&, auto result) { held_ = std::move(result); });
  }
  // on_destroy_ runs while channel_ and held_ still exist, because members are destroyed only
  // after the destructor body.
  ~TeardownPlugin() override { on_destroy_(*this); }

  flutter::MethodChannel<EncodableValue>& channel() { return *channel_; }
  // Dereferences held_, which is set only after a call on "teardown" has arrived.
  flutter::MethodResult<EncodableValue>& held() { return *held_; }

 private:
  Action on_destroy_;
  std::unique_ptr<flutter::MethodChannel<EncodableValue>> channel_;
  std::unique_ptr<flutter::MethodResult<EncodableValue>> held_;
};

// As in the real engine, the messenger leaves the engine before the plugins are destroyed: a
// plugin that then touches its channel ends the program.
TEST(TestEngineDeathTest, PluginsAreDestroyedAfterTheMessengerIsDetached) {
  struct Case {
    const char* name;
    TeardownPlugin::Action action;
  } cases[] = {
      {"clearing the handler",
       [](TeardownPlugin& p) { p.channel().SetMethodCallHandler(nullptr); }},
      {"setting a handler",
       [](TeardownPlugin& p) {
         p.channel().SetMethodCallHandler([](const auto&, auto result) { result->Success(); });
       }},
      {"sending", [](TeardownPlugin& p) { p.channel().InvokeMethod("onEvent", nullptr); }},
      {"sending for a reply",
       [](TeardownPlugin& p) {
         p.channel().InvokeMethod("ask", nullptr,
                                  std::make_unique<flutter::MethodResultFunctions<EncodableValue>>(
                                      nullptr, nullptr, nullptr));
       }},
      {"answering a held call", [](TeardownPlugin& p) { p.held().Success(); }},
  };
  // Each case runs in a child process. The dispatched "hold" call fills held_, and ShutDown then
  // destroys the plugin, whose action must end the program with a message matching "detached from
  // its engine".
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          TestEngine engine;
          auto* registrar = WrapperRegistrar(engine);
          registrar->AddPlugin(std::make_unique<TeardownPlugin>(registrar, c.action));
          engine.Dispatch("teardown", TestEngine::EncodeMethodCall("hold", EncodableValue()));
          engine.ShutDown();
        },
        "detached from its engine")
        << c.name;
  }
}

}  // namespace
