#ifndef FLUTTER_TEST_TEST_ENGINE_H_
#define FLUTTER_TEST_TEST_ENGINE_H_

#include <flutter/encodable_value.h>
#include <flutter_test_engine.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flutter_test {

enum class ReplyKind {
  kNone,            // not answered (yet)
  kSuccess,         // success envelope
  kError,           // error envelope
  kNotImplemented,  // the empty reply
  kMalformed,       // bytes that are no envelope
};

// A reply decoded with the standard method codec.
struct MethodReply {
  ReplyKind kind = ReplyKind::kNone;
  flutter::EncodableValue value{};  // success value (null for Success())
  std::string error_code;
  std::string error_message;
  flutter::EncodableValue error_details{};
  std::vector<uint8_t> bytes;  // the reply as it came
};

// A message a plugin sent.
struct SentMessage {
  std::string channel;
  std::vector<uint8_t> data;
  bool awaits_reply = false;
};

// A sent message decoded as a method call; |index| is its place among all sent messages.
struct SentMethodCall {
  size_t index = 0;
  std::string method;
  flutter::EncodableValue arguments{};
  bool awaits_reply = false;
};

// Owns one test engine (runner window, view, registrar) for the life of the object.
class TestEngine {
 public:
  // |properties| may be null (hidden 800 x 600 runner window).
  explicit TestEngine(const FlutterTestEngineProperties* properties = nullptr);
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  // False when the engine could not be created.
  bool valid() const { return engine_ != nullptr; }
  FlutterTestEngineRef get() const { return engine_; }
  FlutterDesktopPluginRegistrarRef registrar() const;
  HWND runner_window() const;
  HWND view_window() const;
  bool running() const;
  size_t window_proc_delegate_count() const;
  bool has_channel_handler(const std::string& channel) const;
  // Dispatched messages not answered yet.
  size_t pending_reply_count() const;
  // Answers given to dispatched messages that had been answered already.
  size_t extra_answer_count() const;

  // Loads |library| (kept loaded for the process) and calls its registration export with the
  // registrar. False when the library or the export is missing.
  bool RegisterPlugin(const wchar_t* library, const char* export_name);

  // Delivers raw bytes on |channel|; the reply, or nullopt while none was given.
  std::optional<std::vector<uint8_t>> Send(const std::string& channel,
                                           const std::vector<uint8_t>& message);
  // The same, keeping the ticket for a reply that may come later.
  size_t Dispatch(const std::string& channel, const std::vector<uint8_t>& message);
  std::optional<std::vector<uint8_t>> ReplyOf(size_t ticket) const;

  // Encodes a method call, delivers it and decodes the reply.
  MethodReply InvokeMethod(const std::string& channel, const std::string& method,
                           const flutter::EncodableValue& arguments = flutter::EncodableValue());

  // Encodes a method call as the Dart side does.
  static std::vector<uint8_t> EncodeMethodCall(const std::string& method,
                                               const flutter::EncodableValue& arguments);
  // Decodes reply bytes (an empty vector is not implemented).
  static MethodReply DecodeReply(const std::vector<uint8_t>& bytes);

  std::vector<SentMessage> SentMessages() const;
  // The sent messages of |channel| that decode as method calls.
  std::vector<SentMethodCall> SentMethodCalls(const std::string& channel) const;
  // Answers sent message |index| as the Dart side would.
  bool ReplyToSent(size_t index, const std::vector<uint8_t>& reply);
  void ClearSent();

  // Detaches the messenger, then runs the registrar destruction handlers (the plugins go); the
  // windows stay.
  void ShutDown();

  // Processes queued window messages until none is left and |milliseconds| have passed.
  static void PumpMessages(uint32_t milliseconds = 0);

 private:
  struct ReplySlot {
    bool answered = false;
    std::vector<uint8_t> bytes;
  };
  static void OnReply(const uint8_t* data, size_t size, void* user_data);

  FlutterTestEngineRef engine_ = nullptr;
  std::vector<std::unique_ptr<ReplySlot>> replies_;
};

}  // namespace flutter_test

#endif  // FLUTTER_TEST_TEST_ENGINE_H_
