// Our flutter_windows.dll: the flat C interface the client wrapper calls, backed by a test
// engine that plays the host runner and the Dart side. All state belongs to the thread that
// created the engine; none of it is locked.
#include <flutter_test_engine.h>
#include <flutter_windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The messenger, registrar and view handles given to plugins are members of one FlutterTestEngine
// and point back to it. Each flat call therefore reaches its engine in one step, and each handle
// lives exactly as long as its engine.
struct FlutterDesktopMessenger {
  FlutterTestEngine* engine;
  // Cleared first when the engine shuts down, before any plugin is destroyed.
  bool attached = true;
};

struct FlutterDesktopPluginRegistrar {
  FlutterTestEngine* engine;
};

struct FlutterDesktopView {
  FlutterTestEngine* engine;
};

namespace {

// The runner class name is the one given in flutter_test_engine.h. Both classes are registered
// against this DLL's module handle, so every CreateWindowExW call must pass ThisModule() too.
constexpr wchar_t kRunnerClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kViewClass[] = L"FLUTTERVIEW";

struct ChannelHandler {
  FlutterDesktopMessageCallback callback;
  void* user_data;
};

// The id tells entries apart across a snapshot in CallDelegates. Ids are never reused, because
// next_delegate_id only grows.
struct WindowProcDelegate {
  uint64_t id;
  FlutterDesktopPluginRegistrarRef registrar;
  FlutterDesktopWindowProcCallback callback;
  void* user_data;
};

// Where the reply to one dispatched message goes. It is kept in pending_replies under the id that
// also serves as its response handle.
struct PendingReply {
  FlutterTestEngineReplyCallback callback;
  void* user_data;
};

// awaits_reply keeps its value after the reply has been delivered, so a test still sees that the
// message wanted one.
struct SentMessage {
  std::string channel;
  std::vector<uint8_t> data;
  FlutterDesktopBinaryReply reply;  // null when no reply is awaited (or it was given)
  void* reply_user_data;
  bool awaits_reply;
};

// The real engine checks that a messenger still has its engine before every handler change,
// send and response: a debug engine stops the process, a release engine dereferences null.
// Either way the app dies, so the stand-in ends the program with the check's report.
void RequireAttached(const FlutterDesktopMessenger* messenger, const char* what) {
  // TerminateProcess does not return and skips the C runtime's exit processing, so the report is
  // flushed before it.
  if (messenger->attached) return;
  std::fprintf(stderr,
               "FATAL: the messenger is detached from its engine (the engine is shutting down); "
               "%s is not allowed\n",
               what);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
}

// Passing the address of a function in this DLL yields the DLL's module rather than the
// executable's. With the unchanged refcount, nothing has to be freed.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

LRESULT CALLBACK RunnerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Checking for each class first lets several engines in one process share one registration,
// because registering an existing class again would fail.
bool RegisterWindowClasses() {
  HINSTANCE instance = ThisModule();
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!GetClassInfoExW(instance, kRunnerClass, &existing)) {
    WNDCLASSEXW runner{};
    runner.cbSize = sizeof(runner);
    runner.style = CS_HREDRAW | CS_VREDRAW;
    runner.lpfnWndProc = RunnerWindowProc;
    runner.hInstance = instance;
    runner.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    runner.lpszClassName = kRunnerClass;
    if (!RegisterClassExW(&runner)) return false;
  }
  if (!GetClassInfoExW(instance, kViewClass, &existing)) {
    WNDCLASSEXW view{};
    view.cbSize = sizeof(view);
    // The view has no behaviour of its own. The runner procedure only moves it and gives it focus.
    view.lpfnWndProc = DefWindowProcW;
    view.hInstance = instance;
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.lpszClassName = kViewClass;
    if (!RegisterClassExW(&view)) return false;
  }
  return true;
}

}  // namespace

// The member initializers store this in the handles, so a copied or moved engine would leave them
// pointing at the old object. The engine lives on the heap from FlutterTestEngineCreate to
// FlutterTestEngineDestroy.
struct FlutterTestEngine {
  FlutterDesktopMessenger messenger{this};
  FlutterDesktopPluginRegistrar registrar{this};
  FlutterDesktopView view{this};
  HWND runner_window = nullptr;
  HWND view_window = nullptr;
  bool running = true;

  // One handler per channel name; installing another replaces it.
  std::map<std::string, ChannelHandler> handlers;
  std::vector<WindowProcDelegate> delegates;
  uint64_t next_delegate_id = 1;
  // Destruction handlers, one per client library (each has its own function).
  std::vector<FlutterDesktopOnPluginRegistrarDestroyed> destruction_handlers;
  // Ids start at 1, so no response handle is ever the null pointer.
  std::map<uint64_t, PendingReply> pending_replies;
  uint64_t next_reply_id = 1;
  // Responses to a message that had been answered already.
  size_t extra_answers = 0;
  std::vector<SentMessage> sent;

  // In the order of the real engine: the messenger leaves the engine first, then the
  // registrars' destruction handlers destroy the plugins. Delegates the plugins leave registered
  // stay in the list, so a test can see them; none of them is called any more.
  void ShutDown() {
    // ShutDown runs on WM_DESTROY and again from FlutterTestEngineDestroy, so every call after the
    // first does nothing.
    if (!running) return;
    running = false;
    messenger.attached = false;
    std::vector<FlutterDesktopOnPluginRegistrarDestroyed> handlers_to_run;
    // The handlers run from a local list, leaving destruction_handlers empty. A handler that sets
    // a destruction handler only changes the new list and cannot disturb this loop.
    handlers_to_run.swap(destruction_handlers);
    for (auto handler : handlers_to_run) {
      handler(&registrar);
    }
    // Handlers are dropped here rather than by the plugins because the messenger is already
    // detached, and a plugin removing its handler now would end the process in RequireAttached.
    handlers.clear();
    AnswerPendingSentMessages();
  }

  void AnswerPendingSentMessages() {
    for (auto& message : sent) {
      if (message.reply) {
        // The reply is taken out before it is called, so a reentrant call from inside it cannot
        // deliver the same reply twice.
        FlutterDesktopBinaryReply reply = message.reply;
        message.reply = nullptr;
        reply(nullptr, 0, message.reply_user_data);
      }
    }
  }

  // Returns true when some delegate handled the message; *result then holds what that delegate
  // set.
  bool CallDelegates(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (!running) return false;
    // A delegate may register or unregister delegates while it runs.
    std::vector<WindowProcDelegate> snapshot = delegates;
    for (const auto& delegate : snapshot) {
      // Entries removed by an earlier delegate in this pass are skipped. Entries added during the
      // pass are not asked until the next message.
      bool still_registered =
          std::any_of(delegates.begin(), delegates.end(),
                      [&](const WindowProcDelegate& d) { return d.id == delegate.id; });
      if (!still_registered) continue;
      if (delegate.callback(hwnd, message, wparam, lparam, delegate.user_data, result)) {
        return true;
      }
    }
    return false;
  }
};

namespace {

// The default processing of the host runner's window, as the Flutter application template
// has it: the view fills the client area, activation focuses the view, a DPI change takes the
// suggested bounds, and destroying the window shuts the engine down.
LRESULT CALLBACK RunnerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // lpCreateParams is the engine that FlutterTestEngineCreate passes to CreateWindowExW. It is
  // stored here so that every later message finds the engine.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* engine = reinterpret_cast<FlutterTestEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE arrive with no engine stored. So do those after WM_DESTROY or
  // after a failed creation clears it. They all get default processing.
  if (!engine) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // An exception from a delegate or from shutdown is reported, and the message falls through to
  // DefWindowProcW instead of unwinding out of the window procedure.
  try {
    LRESULT result = 0;
    // Delegates see every message before the default handling below, WM_DESTROY included. After
    // shutdown CallDelegates returns false at once.
    if (engine->CallDelegates(hwnd, message, wparam, lparam, &result)) {
      return result;
    }
    switch (message) {
      // A client area of 0,0 to 784,561, for example, moves the view to 0,0 with size 784 x 561.
      case WM_SIZE:
        if (engine->view_window) {
          RECT client;
          GetClientRect(hwnd, &client);
          MoveWindow(engine->view_window, client.left, client.top, client.right - client.left,
                     client.bottom - client.top, TRUE);
        }
        return 0;
      case WM_ACTIVATE:
        if (engine->view_window) SetFocus(engine->view_window);
        return 0;
      case WM_DPICHANGED: {
        // For WM_DPICHANGED, lparam points to the suggested window rectangle in screen
        // coordinates.
        auto* suggested = reinterpret_cast<RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_DESTROY:
        // ShutDown runs while both window handles are still set, so destruction handlers can still
        // query the view. Clearing the handles afterwards keeps FlutterTestEngineDestroy from
        // destroying the window again.
        engine->ShutDown();
        engine->view_window = nullptr;
        engine->runner_window = nullptr;
        // Later messages such as WM_NCDESTROY then find no engine.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return 0;
      default:
        break;
    }
  } catch (const std::exception& e) {
    std::cerr << "Runner window procedure failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Runner window procedure failed" << std::endl;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

extern "C" {

// ---- flat interface used by the client wrapper ----

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar) {
  // Every registrar of an engine yields the same messenger, the one embedded in the engine.
  return registrar ? &registrar->engine->messenger : nullptr;
}

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  if (!registrar || !callback) return;
  auto& handlers = registrar->engine->destruction_handlers;
  // Duplicates are detected by function pointer, so each client library's handler runs once
  // however many plugins set it.
  if (std::find(handlers.begin(), handlers.end(), callback) == handlers.end()) {
    handlers.push_back(callback);
  }
}

FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar) {
  return registrar ? &registrar->engine->view : nullptr;
}

FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view ? view->engine->view_window : nullptr;
}

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data) {
  if (!registrar || !delegate) return;
  FlutterTestEngine* engine = registrar->engine;
  // Registrations after shutdown are ignored, so the delegate count only shows delegates left over
  // from before.
  if (!engine->running) return;
  // Registering the same registrar and callback again only updates user_data. The entry keeps its
  // id and its place in the order.
  for (auto& existing : engine->delegates) {
    if (existing.registrar == registrar && existing.callback == delegate) {
      existing.user_data = user_data;
      return;
    }
  }
  engine->delegates.push_back({engine->next_delegate_id++, registrar, delegate, user_data});
}

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate) {
  // There is no running check, so plugins destroyed during ShutDown can still remove their
  // delegates. An unknown delegate changes nothing.
  if (!registrar) return;
  auto& delegates = registrar->engine->delegates;
  delegates.erase(std::remove_if(delegates.begin(), delegates.end(),
                                 [&](const WindowProcDelegate& d) {
                                   return d.registrar == registrar && d.callback == delegate;
                                 }),
                  delegates.end());
}

FLUTTER_EXPORT bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                const char* channel, const uint8_t* message,
                                                const size_t message_size) {
  if (!messenger || !channel) return false;
  // This runs after the null checks, so a null messenger or channel returns false without the
  // detachment check.
  RequireAttached(messenger, "sending a message");
  SentMessage sent{channel, {}, nullptr, nullptr, false};
  // A null message or size 0 records empty data, which FlutterTestEngineGetSentMessage reports as
  // a null pointer.
  if (message && message_size > 0) sent.data.assign(message, message + message_size);
  messenger->engine->sent.push_back(std::move(sent));
  return true;
}

FLUTTER_EXPORT bool FlutterDesktopMessengerSendWithReply(
    FlutterDesktopMessengerRef messenger, const char* channel, const uint8_t* message,
    const size_t message_size, const FlutterDesktopBinaryReply reply, void* user_data) {
  if (!messenger || !channel) return false;
  RequireAttached(messenger, "sending a message");
  // A null reply is recorded as awaiting none, so FlutterTestEngineReplyToSentMessage will refuse
  // it.
  SentMessage sent{channel, {}, reply, user_data, reply != nullptr};
  if (message && message_size > 0) sent.data.assign(message, message + message_size);
  messenger->engine->sent.push_back(std::move(sent));
  return true;
}

FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length) {
  if (!messenger || !handle) return;
  RequireAttached(messenger, "sending a response");
  FlutterTestEngine* engine = messenger->engine;
  // A response handle is the id of the pending reply, nothing more.
  uint64_t id = reinterpret_cast<uintptr_t>(handle);
  auto found = engine->pending_replies.find(id);
  if (found == engine->pending_replies.end()) {
    // Ids below next_reply_id were handed out, so a missing entry means the id was already
    // answered. With next_reply_id at 3, a second response to id 2 counts as extra, while id 5 was
    // never handed out.
    if (id < engine->next_reply_id) {
      ++engine->extra_answers;
      std::cerr << "A message was answered more than once" << std::endl;
    } else {
      std::cerr << "A response handle that was never handed out was used" << std::endl;
    }
    return;
  }
  // The entry is copied and erased before the callback, so a callback that dispatches or responds
  // again sees an up-to-date map.
  PendingReply pending = found->second;
  engine->pending_replies.erase(found);
  if (pending.callback) {
    // An empty response reaches the callback as null data with size 0.
    pending.callback(data_length > 0 ? data : nullptr, data_length, pending.user_data);
  }
}

FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                                       const char* channel,
                                                       FlutterDesktopMessageCallback callback,
                                                       void* user_data) {
  if (!messenger || !channel) return;
  RequireAttached(messenger, callback ? "setting a message handler" : "removing a message handler");
  FlutterTestEngine* engine = messenger->engine;
  if (!callback) {
    engine->handlers.erase(channel);
    return;
  }
  // Installing on a channel that already has a handler replaces it.
  engine->handlers[channel] = {callback, user_data};
}

// ---- test interface ----

FLUTTER_EXPORT FlutterTestEngineRef
FlutterTestEngineCreate(const FlutterTestEngineProperties* properties) {
  if (!RegisterWindowClasses()) return nullptr;
  auto engine = std::make_unique<FlutterTestEngine>();
  FlutterTestEngineProperties defaults{};
  // With null properties, all fields are zero: the title is L"flutter_test", the window is 800 x
  // 600 at the default position, and it stays hidden.
  const FlutterTestEngineProperties& p = properties ? *properties : defaults;
  // Both sizes must be positive. Width 640 with height 0, for example, gives 800 x 600 and ignores
  // x and y.
  bool sized = p.width > 0 && p.height > 0;
  engine->runner_window = CreateWindowExW(
      0, kRunnerClass, p.title ? p.title : L"flutter_test", WS_OVERLAPPEDWINDOW,
      sized ? p.x : CW_USEDEFAULT, sized ? p.y : CW_USEDEFAULT, sized ? p.width : 800,
      sized ? p.height : 600, nullptr, nullptr, ThisModule(), engine.get());
  // On failure the unique_ptr frees the engine.
  if (!engine->runner_window) return nullptr;
  RECT client;
  GetClientRect(engine->runner_window, &client);
  // The view is created to fill the runner's client area, and WM_SIZE keeps it that way.
  engine->view_window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                        client.right - client.left, client.bottom - client.top,
                                        engine->runner_window, nullptr, ThisModule(), nullptr);
  if (!engine->view_window) {
    // The stored engine is cleared first, so WM_DESTROY does not shut down an engine that the
    // unique_ptr is about to free.
    SetWindowLongPtrW(engine->runner_window, GWLP_USERDATA, 0);
    DestroyWindow(engine->runner_window);
    return nullptr;
  }
  if (p.show) {
    ShowWindow(engine->runner_window, SW_SHOWNORMAL);
    UpdateWindow(engine->runner_window);
  }
  // The caller owns the engine from here until FlutterTestEngineDestroy.
  return engine.release();
}

FLUTTER_EXPORT void FlutterTestEngineDestroy(FlutterTestEngineRef engine) {
  if (!engine) return;
  // Shutting down first means the WM_DESTROY sent by DestroyWindow finds the engine stopped and
  // only clears the window handles.
  engine->ShutDown();
  if (engine->runner_window) {
    DestroyWindow(engine->runner_window);
  }
  delete engine;
}

FLUTTER_EXPORT void FlutterTestEngineShutDown(FlutterTestEngineRef engine) {
  if (engine) engine->ShutDown();
}

FLUTTER_EXPORT bool FlutterTestEngineIsRunning(FlutterTestEngineRef engine) {
  return engine && engine->running;
}

FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
FlutterTestEngineGetRegistrar(FlutterTestEngineRef engine, const char* /*plugin_name*/) {
  return engine ? &engine->registrar : nullptr;
}

FLUTTER_EXPORT HWND FlutterTestEngineGetRunnerWindow(FlutterTestEngineRef engine) {
  return engine ? engine->runner_window : nullptr;
}

FLUTTER_EXPORT HWND FlutterTestEngineGetViewWindow(FlutterTestEngineRef engine) {
  return engine ? engine->view_window : nullptr;
}

FLUTTER_EXPORT size_t FlutterTestEngineGetWindowProcDelegateCount(FlutterTestEngineRef engine) {
  return engine ? engine->delegates.size() : 0;
}

FLUTTER_EXPORT size_t FlutterTestEngineGetExtraAnswerCount(FlutterTestEngineRef engine) {
  return engine ? engine->extra_answers : 0;
}

FLUTTER_EXPORT bool FlutterTestEngineHasChannelHandler(FlutterTestEngineRef engine,
                                                       const char* channel) {
  return engine && channel && engine->handlers.count(channel) > 0;
}

FLUTTER_EXPORT bool FlutterTestEngineDispatchMessage(FlutterTestEngineRef engine,
                                                     const char* channel, const uint8_t* message,
                                                     size_t message_size,
                                                     FlutterTestEngineReplyCallback reply,
                                                     void* user_data) {
  if (!engine || !channel) return false;
  auto found = engine->handlers.find(channel);
  // When there is no handler, the empty reply comes at once and no reply id is used up.
  if (!engine->running || found == engine->handlers.end()) {
    if (reply) reply(nullptr, 0, user_data);
    return false;
  }
  // The handler is copied because its callback may change the map, for example by removing itself.
  ChannelHandler handler = found->second;
  // The pending entry exists before the callback, so a response given during the call finds it.
  uint64_t id = engine->next_reply_id++;
  engine->pending_replies[id] = {reply, user_data};
  auto* handle =
      reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(static_cast<uintptr_t>(id));
  FlutterDesktopMessage desktop_message{sizeof(FlutterDesktopMessage), channel,
                                        message_size > 0 ? message : nullptr, message_size, handle};
  handler.callback(&engine->messenger, &desktop_message, handler.user_data);
  // True means delivered, not answered; the reply may still be pending.
  return true;
}

FLUTTER_EXPORT size_t FlutterTestEngineGetPendingReplyCount(FlutterTestEngineRef engine) {
  return engine ? engine->pending_replies.size() : 0;
}

FLUTTER_EXPORT size_t FlutterTestEngineGetSentMessageCount(FlutterTestEngineRef engine) {
  return engine ? engine->sent.size() : 0;
}

FLUTTER_EXPORT bool FlutterTestEngineGetSentMessage(FlutterTestEngineRef engine, size_t index,
                                                    const char** channel, const uint8_t** data,
                                                    size_t* size, bool* awaits_reply) {
  if (!engine || index >= engine->sent.size()) return false;
  const SentMessage& message = engine->sent[index];
  if (channel) *channel = message.channel.c_str();
  if (data) *data = message.data.empty() ? nullptr : message.data.data();
  if (size) *size = message.data.size();
  if (awaits_reply) *awaits_reply = message.awaits_reply;
  return true;
}

FLUTTER_EXPORT bool FlutterTestEngineReplyToSentMessage(FlutterTestEngineRef engine, size_t index,
                                                        const uint8_t* data, size_t size) {
  if (!engine || index >= engine->sent.size()) return false;
  SentMessage& message = engine->sent[index];
  // A null reply means the message never awaited one or was already answered.
  if (!message.reply) return false;
  FlutterDesktopBinaryReply reply = message.reply;
  // The reply is cleared before the call, so a callback that replies again gets false.
  message.reply = nullptr;
  reply(size > 0 ? data : nullptr, size, message.reply_user_data);
  return true;
}

FLUTTER_EXPORT void FlutterTestEngineClearSentMessages(FlutterTestEngineRef engine) {
  if (!engine) return;
  // Messages still awaiting a reply get the empty one before their records go, so no reply
  // callback is lost.
  engine->AnswerPendingSentMessages();
  engine->sent.clear();
}

FLUTTER_EXPORT void FlutterTestEnginePumpMessages(uint32_t milliseconds) {
  // The deadline is fixed once, so time spent dispatching counts against it.
  ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ULONGLONG now = GetTickCount64();
    // The queue is always drained at least once, so 0 milliseconds processes what is already
    // queued and returns.
    if (now >= end) break;
    // The wait ends when input arrives or the remaining time runs out. end - now never exceeds
    // milliseconds, so it fits a DWORD.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

}  // extern "C"
