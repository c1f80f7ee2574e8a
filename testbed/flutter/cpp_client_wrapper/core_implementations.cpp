// The parts of the client wrapper that sit directly on the flat C interface of the engine: the
// messenger, the reply of an incoming message, and the registrar with its manager.
#include <flutter_messenger.h>
#include <flutter_plugin_registrar.h>

#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "flutter/binary_messenger.h"
#include "flutter/engine_method_result.h"
#include "flutter/plugin_registrar.h"

namespace flutter {
namespace {

// Calls the handler of a channel for one message from the engine. A C callback: nothing may
// escape it.
void ForwardToHandler(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                      void* user_data) {
  try {
    const FlutterDesktopMessageResponseHandle* response_handle = message->response_handle;
    // Every answer goes to the engine, extra ones included: the reply manager lets an extra
    // answer through empty, and the test engine counts it instead of replying again.
    BinaryReply reply = [messenger, response_handle](const uint8_t* data, size_t data_size) {
      FlutterDesktopMessengerSendResponse(messenger, response_handle, data, data_size);
    };
    // The handler may replace itself while it runs; it runs from a copy.
    BinaryMessageHandler handler = *static_cast<BinaryMessageHandler*>(user_data);
    handler(message->message, message->message_size, std::move(reply));
  } catch (const std::exception& e) {
    std::cerr << "A message handler failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "A message handler failed" << std::endl;
  }
}

// Delivers the reply of a message sent with a reply handler, then frees the handler.
void ForwardReply(const uint8_t* data, size_t data_size, void* user_data) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  try {
    (*reply)(data, data_size);
  } catch (const std::exception& e) {
    std::cerr << "A reply handler failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "A reply handler failed" << std::endl;
  }
}

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger) : messenger_(messenger) {}

  // The messenger goes with its registrar, when the engine shuts down and its messenger is
  // already detached: the handlers are left to the engine, which calls none of them again.
  ~BinaryMessengerImpl() override = default;

  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply) const override {
    if (!reply) {
      FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
      return;
    }
    auto* heap_reply = new BinaryReply(std::move(reply));
    if (!FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size,
                                              ForwardReply, heap_reply)) {
      delete heap_reply;
    }
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (!handler) {
      handlers_.erase(channel);
      FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
      return;
    }
    // Map nodes keep their address, so the pointer given to the engine stays valid.
    BinaryMessageHandler& stored = handlers_[channel];
    stored = std::move(handler);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardToHandler, &stored);
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace

namespace internal {

ReplyManager::ReplyManager(BinaryReply reply_handler) : reply_handler_(std::move(reply_handler)) {}

ReplyManager::~ReplyManager() {
  if (!answered_ && reply_handler_) {
    std::cerr << "A method call was dropped without an answer; its caller waits forever"
              << std::endl;
  }
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (answered_) {
    std::cerr << "A method call may be answered only once; the extra answer is ignored"
              << std::endl;
    // Only the engine hears of it (the test engine counts extra answers); nothing is sent.
    if (reply_handler_) reply_handler_(nullptr, 0);
    return;
  }
  answered_ = true;
  if (!reply_handler_) return;
  if (data && !data->empty()) {
    reply_handler_(data->data(), data->size());
  } else {
    reply_handler_(nullptr, 0);
  }
}

}  // namespace internal

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          FlutterDesktopPluginRegistrarGetMessenger(registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  // Plugins still use the messenger while they are destroyed.
  ClearPlugins();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() { plugins_.clear(); }

PluginRegistrarManager::PluginRegistrarManager() = default;

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager* instance = new PluginRegistrarManager();
  return instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar) {
  try {
    GetInstance()->registrars_.erase(registrar);
  } catch (...) {
    std::cerr << "Destroying a plugin registrar failed" << std::endl;
  }
}

}  // namespace flutter
