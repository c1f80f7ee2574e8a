/*
 * Drives the panekeep plugin through a test engine the way the Dart side would. Call encodes a
 * method call with the standard codec, CallRaw dispatches the bytes on channel "window", and
 * OnReply turns the engine's answer back into a Reply through a ReplyCapture that lives on
 * CallRaw's stack. Sent and Events read back from the same engine the messages the plugin sent,
 * decoding each one as a method call, and ClearSent resets that record. PaintView swaps the view
 * window's procedure for one that fills the view with a colour kept as a window property. The
 * constructor records a test failure when the engine does not start, and the other members expect
 * engine_ to be set.
 */
#include "window_channel_host.h"

#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "panekeep/panekeep_c_api.h"

namespace window::testing {
namespace {

// One shared codec instance encodes the calls and decodes both the replies and the plugin's
// outgoing messages, so both directions use the same wire format.
const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// Carries the engine into the reply callback, which only receives a void pointer. CallRaw reads
// the capture right after dispatch returns, so the code expects the callback to run within that
// dispatch.
struct ReplyCapture {
  FlutterTestEngineRef engine;
  Reply reply;
};

// Records sent_before first, so tests can separate events the plugin sent before answering from
// those sent after. An empty reply means "not implemented" in Flutter's channel protocol, so it
// maps to kNotImplemented without decoding.
void OnReply(const uint8_t* data, size_t size, void* user_data) {
  auto* capture = static_cast<ReplyCapture*>(user_data);
  Reply& reply = capture->reply;
  reply.sent_before = FlutterTestEngineGetSentMessageCount(capture->engine);
  if (size == 0) {
    reply.kind = Reply::Kind::kNotImplemented;
    return;
  }
  // This default stands if none of the three callbacks below runs, which is the case when the
  // envelope cannot be decoded.
  reply.kind = Reply::Kind::kUndecodable;
  flutter::MethodResultFunctions<flutter::EncodableValue> result(
      [&reply](const flutter::EncodableValue* value) {
        reply.kind = Reply::Kind::kSuccess;
        // A success envelope with no payload becomes a null EncodableValue, so methods that answer
        // nothing compare equal to EncodableValue().
        reply.value = value != nullptr ? *value : flutter::EncodableValue();
      },
      [&reply](const std::string& code, const std::string& message,
               const flutter::EncodableValue* details) {
        reply.kind = Reply::Kind::kError;
        reply.code = code;
        reply.message = message;
        // Absent details and explicit null details both give false, so tests cannot tell those two
        // cases apart.
        reply.has_details = details != nullptr && !details->IsNull();
      },
      [&reply] { reply.kind = Reply::Kind::kNotImplemented; });
  // The callbacks capture reply by reference and run inside this call, so they write straight into
  // the capture.
  Codec().DecodeAndProcessResponseEnvelope(data, size, &result);
}

// Property names under which PaintView stores the fill colour and the replaced window procedure. A
// non-null kViewProc also marks the view as already subclassed.
constexpr wchar_t kViewColour[] = L"panekeep.test.view.colour";
constexpr wchar_t kViewProc[] = L"panekeep.test.view.proc";

// Returning 1 for WM_ERASEBKGND skips background erasure, so WM_PAINT alone fills the invalid area
// with the stored colour. The COLORREF travels through the HANDLE-sized property and is cast back.
// Every other message goes to the saved procedure, so the view keeps its normal behaviour.
LRESULT CALLBACK PaintedViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(
        static_cast<COLORREF>(reinterpret_cast<UINT_PTR>(GetPropW(hwnd, kViewColour))));
    FillRect(dc, &ps.rcPaint, brush);
    // The brush is created for each paint and deleted right after FillRect, so repeated repaints
    // do not accumulate GDI objects.
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kViewProc));
  return CallWindowProcW(previous, hwnd, message, wparam, lparam);
}

}  // namespace

// Builds text for assertion messages. For success it prints only the variant index of the value,
// not its contents.
std::string Describe(const Reply& reply) {
  std::ostringstream out;
  switch (reply.kind) {
    case Reply::Kind::kNone:
      out << "no reply";
      break;
    case Reply::Kind::kSuccess:
      out << "success (variant index " << reply.value.index() << ")";
      break;
    case Reply::Kind::kError:
      out << "error " << reply.code << ": " << reply.message;
      break;
    case Reply::Kind::kNotImplemented:
      out << "not implemented";
      break;
    case Reply::Kind::kUndecodable:
      out << "undecodable reply";
      break;
  }
  return out.str();
}

// Pumps for 20 ms after creation, so messages posted while the engine starts are handled before
// the plugin registers. On a failed start it records a non-fatal failure and returns with engine_
// null, which skips registration.
WindowChannelHost::WindowChannelHost(HostOptions options) {
  FlutterTestEngineProperties properties{};
  properties.title = L"panekeep test host";
  properties.x = options.x;
  properties.y = options.y;
  properties.width = options.width;
  properties.height = options.height;
  properties.show = options.show;
  engine_ = FlutterTestEngineCreate(&properties);
  if (engine_ == nullptr) {
    ADD_FAILURE() << "the test engine did not start";
    return;
  }
  Pump(20);
  if (options.register_plugin) RegisterPlugin();
}

WindowChannelHost::~WindowChannelHost() {
  if (engine_ != nullptr) FlutterTestEngineDestroy(engine_);
}

// The constructor calls this unless HostOptions turns it off, so a test can register the plugin
// later on its own schedule.
void WindowChannelHost::RegisterPlugin() {
  PanekeepCApiRegisterWithRegistrar(FlutterTestEngineGetRegistrar(engine_, "PanekeepCApi"));
}

// Subclasses the view only on the first call. Once set, kViewProc is non-null, so later calls just
// change the colour. Without that check, a later call would save PaintedViewProc as its own
// previous procedure and recurse forever. InvalidateRect only queues the repaint, so the colour
// shows once the message loop runs, for example in Pump.
void WindowChannelHost::PaintView(COLORREF colour) {
  HWND view_window = view();
  SetPropW(view_window, kViewColour, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(colour)));
  if (GetPropW(view_window, kViewProc) == nullptr) {
    const LONG_PTR previous =
        SetWindowLongPtrW(view_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintedViewProc));
    SetPropW(view_window, kViewProc, reinterpret_cast<HANDLE>(previous));
  }
  InvalidateRect(view_window, nullptr, TRUE);
}

// A nullopt leaves the MethodCall's argument pointer null, and the encoded bytes go through
// CallRaw, so Call and CallRaw share the same reply handling.
Reply WindowChannelHost::Call(const std::string& method,
                              std::optional<flutter::EncodableValue> args) {
  std::unique_ptr<flutter::EncodableValue> arguments;
  if (args) arguments = std::make_unique<flutter::EncodableValue>(std::move(*args));
  flutter::MethodCall<flutter::EncodableValue> call(method, std::move(arguments));
  return CallRaw(*Codec().EncodeMethodCall(call));
}

// A rise in the engine's extra-answer counter across the dispatch means this call was answered a
// second time. The capture is returned as it stands when dispatch returns, so a reply that never
// came shows as kNone.
Reply WindowChannelHost::CallRaw(const std::vector<uint8_t>& message) {
  ReplyCapture capture{engine_, Reply{}};
  const size_t extra_before = FlutterTestEngineGetExtraAnswerCount(engine_);
  FlutterTestEngineDispatchMessage(engine_, "window", message.data(), message.size(), OnReply,
                                   &capture);
  // Every call is answered exactly once.
  EXPECT_EQ(FlutterTestEngineGetExtraAnswerCount(engine_), extra_before)
      << "the call was answered more than once";
  return capture.reply;
}

// Reads messages by index from 0 up to the count taken at the start, and skips any index the
// engine refuses, so the result can be shorter than that count. A message that is not a method
// call still appears, with only channel and awaits_reply set. For example, {"name": "close"}
// yields name "close", while {"name": "close", "x": 1} leaves name empty.
std::vector<SentEvent> WindowChannelHost::Sent() const {
  std::vector<SentEvent> sent;
  const size_t count = FlutterTestEngineGetSentMessageCount(engine_);
  for (size_t i = 0; i < count; ++i) {
    const char* channel = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool awaits_reply = false;
    if (!FlutterTestEngineGetSentMessage(engine_, i, &channel, &data, &size, &awaits_reply)) {
      continue;
    }
    SentEvent event;
    event.channel = channel != nullptr ? channel : "";
    event.awaits_reply = awaits_reply;
    if (auto call = Codec().DecodeMethodCall(data, size)) {
      event.method = call->method_name();
      if (call->arguments() != nullptr) event.arguments = *call->arguments();
      if (const auto* map = std::get_if<flutter::EncodableMap>(&event.arguments)) {
        if (map->size() == 1 && map->begin()->first == flutter::EncodableValue("name")) {
          if (const auto* name = std::get_if<std::string>(&map->begin()->second)) {
            event.name = *name;
          }
        }
      }
    }
    sent.push_back(std::move(event));
  }
  return sent;
}

// Keeps every onEvent call on "window", including calls whose name stayed empty because their
// arguments were not exactly one name entry.
std::vector<std::string> WindowChannelHost::Events() const {
  std::vector<std::string> names;
  for (const SentEvent& event : Sent()) {
    if (event.channel == "window" && event.method == "onEvent") names.push_back(event.name);
  }
  return names;
}

void WindowChannelHost::ClearSent() { FlutterTestEngineClearSentMessages(engine_); }

// Static and takes no engine, so it runs the calling thread's loop whichever host is alive.
void WindowChannelHost::Pump(uint32_t milliseconds) { FlutterTestEnginePumpMessages(milliseconds); }

// Each key becomes a string EncodableValue. A repeated key keeps its last value because map[]
// overwrites, and an empty list gives an empty map rather than null.
flutter::EncodableValue Args(
    std::initializer_list<std::pair<const char*, flutter::EncodableValue>> entries) {
  flutter::EncodableMap map;
  for (const auto& [key, value] : entries) map[flutter::EncodableValue(key)] = value;
  return flutter::EncodableValue(std::move(map));
}

// Looks up each event in wanted, so the order and duplicates of events are kept and the order of
// wanted does not matter.
std::vector<std::string> OnlyEvents(const std::vector<std::string>& events,
                                    const std::vector<std::string>& wanted) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    if (std::find(wanted.begin(), wanted.end(), event) != wanted.end()) kept.push_back(event);
  }
  return kept;
}

}  // namespace window::testing
