/*
 * Wraps a C test-engine handle in a C++ object that owns it: the constructor creates the engine,
 * the destructor destroys it, and most accessors forward straight to the matching C function.
 * Messages toward the plugin side go through Dispatch, which allocates one ReplySlot per call and
 * hands its address to the engine as user data for the reply callback OnReply. The returned ticket
 * indexes replies_, so ReplyOf can look at the answer now or after a later, delayed reply. Send
 * and InvokeMethod chain Dispatch, ReplyOf and the standard method codec into one call that yields
 * a decoded MethodReply. The Sent* methods read back what the plugin side sent, and ReplyToSent
 * answers one of those messages by its index.
 */
#include "flutter_test/test_engine.h"

#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>

namespace flutter_test {

TestEngine::TestEngine(const FlutterTestEngineProperties* properties)
    : engine_(FlutterTestEngineCreate(properties)) {}

TestEngine::~TestEngine() {
  // The handle is null when FlutterTestEngineCreate failed, and then there is nothing to destroy.
  if (engine_) FlutterTestEngineDestroy(engine_);
}

FlutterDesktopPluginRegistrarRef TestEngine::registrar() const {
  // Every call asks for the registrar under the same fixed name "plugin".
  return FlutterTestEngineGetRegistrar(engine_, "plugin");
}
HWND TestEngine::runner_window() const { return FlutterTestEngineGetRunnerWindow(engine_); }
HWND TestEngine::view_window() const { return FlutterTestEngineGetViewWindow(engine_); }
bool TestEngine::running() const { return FlutterTestEngineIsRunning(engine_); }
size_t TestEngine::window_proc_delegate_count() const {
  return FlutterTestEngineGetWindowProcDelegateCount(engine_);
}
bool TestEngine::has_channel_handler(const std::string& channel) const {
  return FlutterTestEngineHasChannelHandler(engine_, channel.c_str());
}
size_t TestEngine::pending_reply_count() const {
  return FlutterTestEngineGetPendingReplyCount(engine_);
}
size_t TestEngine::extra_answer_count() const {
  return FlutterTestEngineGetExtraAnswerCount(engine_);
}

// Returns false when the library cannot be loaded or lacks the named export; otherwise it calls
// the export once with this engine's registrar.
bool TestEngine::RegisterPlugin(const wchar_t* library, const char* export_name) {
  HMODULE module = LoadLibraryW(library);
  if (!module) return false;
  using Register = void (*)(FlutterDesktopPluginRegistrarRef);
  auto entry =
      reinterpret_cast<Register>(reinterpret_cast<void (*)()>(GetProcAddress(module, export_name)));
  if (!entry) return false;
  entry(registrar());
  return true;
}

// Static callback given to the engine: user_data is the ReplySlot that Dispatch created for this
// message. An empty reply still marks the slot answered, with empty bytes, which DecodeReply reads
// as not implemented.
void TestEngine::OnReply(const uint8_t* data, size_t size, void* user_data) {
  auto* slot = static_cast<ReplySlot*>(user_data);
  slot->answered = true;
  slot->bytes.assign(data, data + size);
}

size_t TestEngine::Dispatch(const std::string& channel, const std::vector<uint8_t>& message) {
  // Each slot lives on the heap behind a unique_ptr, so its address stays fixed while replies_
  // grows and the engine can keep the raw pointer until it answers.
  replies_.push_back(std::make_unique<ReplySlot>());
  ReplySlot* slot = replies_.back().get();
  FlutterTestEngineDispatchMessage(engine_, channel.c_str(), message.data(), message.size(),
                                   &TestEngine::OnReply, slot);
  // The ticket is the slot's index: the first dispatch on an engine gets 0, the next 1, and so on.
  return replies_.size() - 1;
}

std::optional<std::vector<uint8_t>> TestEngine::ReplyOf(size_t ticket) const {
  // An unknown ticket and an unanswered one both give nullopt, while an answered but empty reply
  // gives an empty vector.
  if (ticket >= replies_.size() || !replies_[ticket]->answered) return std::nullopt;
  return replies_[ticket]->bytes;
}

std::optional<std::vector<uint8_t>> TestEngine::Send(const std::string& channel,
                                                     const std::vector<uint8_t>& message) {
  // Yields nullopt when the handler keeps the call and answers only after Dispatch has returned.
  return ReplyOf(Dispatch(channel, message));
}

std::vector<uint8_t> TestEngine::EncodeMethodCall(const std::string& method,
                                                  const flutter::EncodableValue& arguments) {
  flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(arguments));
  // The codec returns the bytes behind a unique_ptr, and dereferencing it copies them into the
  // returned vector.
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

MethodReply TestEngine::DecodeReply(const std::vector<uint8_t>& bytes) {
  MethodReply reply;
  reply.bytes = bytes;
  // Empty reply bytes mean no handler took the message, so they count as not implemented and are
  // not handed to the codec.
  if (bytes.empty()) {
    reply.kind = ReplyKind::kNotImplemented;
    return reply;
  }
  // The three callbacks capture reply by reference and run inside
  // DecodeAndProcessResponseEnvelope, before this function returns.
  flutter::MethodResultFunctions<flutter::EncodableValue> result(
      [&reply](const flutter::EncodableValue* value) {
        reply.kind = ReplyKind::kSuccess;
        if (value) reply.value = *value;
      },
      [&reply](const std::string& code, const std::string& message,
               const flutter::EncodableValue* details) {
        reply.kind = ReplyKind::kError;
        reply.error_code = code;
        reply.error_message = message;
        if (details) reply.error_details = *details;
      },
      [&reply]() { reply.kind = ReplyKind::kNotImplemented; });
  // A failed decode overrides whatever kind a callback may already have set.
  if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
          bytes.data(), bytes.size(), &result)) {
    reply.kind = ReplyKind::kMalformed;
  }
  return reply;
}

MethodReply TestEngine::InvokeMethod(const std::string& channel, const std::string& method,
                                     const flutter::EncodableValue& arguments) {
  std::optional<std::vector<uint8_t>> bytes = Send(channel, EncodeMethodCall(method, arguments));
  // If no answer arrived during the call, the result is a default-constructed MethodReply.
  if (!bytes) return MethodReply{};
  return DecodeReply(*bytes);
}

std::vector<SentMessage> TestEngine::SentMessages() const {
  std::vector<SentMessage> messages;
  // Messages are read by index. The loop stops at the first one the engine will not give, so the
  // result can be shorter than count.
  size_t count = FlutterTestEngineGetSentMessageCount(engine_);
  for (size_t i = 0; i < count; ++i) {
    const char* channel = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool awaits_reply = false;
    if (!FlutterTestEngineGetSentMessage(engine_, i, &channel, &data, &size, &awaits_reply)) {
      break;
    }
    SentMessage message;
    message.channel = channel;
    // When size is zero, data may be null, so bytes are copied only when there are some.
    if (size > 0) message.data.assign(data, data + size);
    message.awaits_reply = awaits_reply;
    messages.push_back(std::move(message));
  }
  return messages;
}

// index is the message's position among all sent messages, across every channel, so it can be
// passed straight to ReplyToSent. Messages on the channel that do not decode as a method call are
// skipped.
std::vector<SentMethodCall> TestEngine::SentMethodCalls(const std::string& channel) const {
  std::vector<SentMethodCall> calls;
  std::vector<SentMessage> messages = SentMessages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].channel != channel) continue;
    auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(messages[i].data);
    if (!call) continue;
    SentMethodCall decoded;
    decoded.index = i;
    decoded.method = call->method_name();
    if (call->arguments()) decoded.arguments = *call->arguments();
    decoded.awaits_reply = messages[i].awaits_reply;
    calls.push_back(std::move(decoded));
  }
  return calls;
}

bool TestEngine::ReplyToSent(size_t index, const std::vector<uint8_t>& reply) {
  // Returns the engine's verdict. The tests expect false for a message whose sender wanted no
  // reply.
  return FlutterTestEngineReplyToSentMessage(engine_, index, reply.data(), reply.size());
}

void TestEngine::ClearSent() { FlutterTestEngineClearSentMessages(engine_); }

void TestEngine::ShutDown() { FlutterTestEngineShutDown(engine_); }

// Static, because it pumps the thread's message queue rather than one engine.
void TestEngine::PumpMessages(uint32_t milliseconds) {
  FlutterTestEnginePumpMessages(milliseconds);
}

}  // namespace flutter_test
