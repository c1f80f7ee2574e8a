#ifndef PANEKEEP_TEST_WINDOW_CHANNEL_HOST_H_
#define PANEKEEP_TEST_WINDOW_CHANNEL_HOST_H_

// A host for panekeep.dll as a Flutter runner has it: the test engine of our flutter_windows.dll
// with its runner window and view, the plugin registered through its export, and channel
// "window" spoken in encoded bytes as the Dart side speaks it.

#include <flutter/encodable_value.h>
#include <flutter_test_engine.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace window::testing {

// A decoded reply of channel "window".
struct Reply {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented, kUndecodable };
  Kind kind = Kind::kNone;
  flutter::EncodableValue value{};  // kSuccess
  std::string code;                 // kError
  std::string message;              // kError
  bool has_details = false;         // kError
  // How many messages the plugin had sent when the reply came (events before it).
  size_t sent_before = 0;
};

std::string Describe(const Reply& reply);

// An "onEvent" call the plugin sent, or whatever else it sent, decoded.
struct SentEvent {
  std::string channel;
  std::string method;
  flutter::EncodableValue arguments{};
  bool awaits_reply = false;
  // The event name when the arguments are exactly {"name": <string>}; empty otherwise.
  std::string name;
};

struct HostOptions {
  int x = 120;
  int y = 90;
  int width = 640;
  int height = 480;
  bool show = true;
  bool register_plugin = true;
};

class WindowChannelHost {
 public:
  explicit WindowChannelHost(HostOptions options = {});
  ~WindowChannelHost();
  WindowChannelHost(const WindowChannelHost&) = delete;
  WindowChannelHost& operator=(const WindowChannelHost&) = delete;

  FlutterTestEngineRef engine() const { return engine_; }
  HWND runner() const { return FlutterTestEngineGetRunnerWindow(engine_); }
  HWND view() const { return FlutterTestEngineGetViewWindow(engine_); }

  void RegisterPlugin();

  // Makes the view paint itself in colour, as a running Flutter app covers it with its frames.
  void PaintView(COLORREF colour);

  // Sends method with args (none when absent) encoded on "window" and returns the reply.
  Reply Call(const std::string& method, std::optional<flutter::EncodableValue> args = std::nullopt);
  // Sends bytes as they are.
  Reply CallRaw(const std::vector<uint8_t>& message);

  // Everything the plugin sent since the last ClearSent, decoded.
  std::vector<SentEvent> Sent() const;
  // Only the event names, in order.
  std::vector<std::string> Events() const;
  void ClearSent();

  // Runs the thread's message loop for at least milliseconds.
  static void Pump(uint32_t milliseconds = 50);
  // Pumps until pred holds, for at most timeout_ms; returns whether it held.
  template <typename Pred>
  static bool PumpUntil(Pred pred, uint32_t timeout_ms = 5000) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (!pred()) {
      if (GetTickCount64() > end) return false;
      Pump(10);
    }
    return true;
  }

 private:
  FlutterTestEngineRef engine_ = nullptr;
};

// Map literals for arguments.
flutter::EncodableValue Args(
    std::initializer_list<std::pair<const char*, flutter::EncodableValue>> entries);

// The events of `events` that are among `wanted`, in order.
std::vector<std::string> OnlyEvents(const std::vector<std::string>& events,
                                    const std::vector<std::string>& wanted);

}  // namespace window::testing

#endif  // PANEKEEP_TEST_WINDOW_CHANNEL_HOST_H_
