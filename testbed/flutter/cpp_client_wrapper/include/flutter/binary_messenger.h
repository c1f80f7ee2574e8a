#ifndef FLUTTER_BINARY_MESSENGER_H_
#define FLUTTER_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Receives the reply to a message; an empty reply (null, 0) means the message was not handled.
typedef std::function<void(const uint8_t* reply, size_t reply_size)> BinaryReply;

// Handles the messages of one channel; |reply| must be called exactly once per message.
typedef std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>
    BinaryMessageHandler;

// Sends binary messages to the Dart side and routes incoming ones to per-channel handlers.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends |message| on |channel|; |reply|, when given, receives the answer.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs the handler of |channel|, replacing any earlier one; null removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_BINARY_MESSENGER_H_
