/*
 * Declares the standard message codec, reachable only through GetInstance, which returns one
 * shared codec per serializer. The constructor is protected and copying is deleted, so callers can
 * only hold references to that shared object. Each message is a single value, read and written by
 * the serializer kept in serializer_.
 */
#ifndef FLUTTER_STANDARD_MESSAGE_CODEC_H_
#define FLUTTER_STANDARD_MESSAGE_CODEC_H_

#include <memory>
#include <vector>

#include "encodable_value.h"
#include "message_codec.h"
#include "standard_codec_serializer.h"

namespace flutter {

// The standard message codec: one EncodableValue per message.
class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The process-wide codec for |serializer| (the standard one when null).
  static const StandardMessageCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  ~StandardMessageCodec() override;
  StandardMessageCodec(const StandardMessageCodec&) = delete;
  StandardMessageCodec& operator=(const StandardMessageCodec&) = delete;

 protected:
  // The serializer is kept, not owned, and must stay alive as long as the codec is used.
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer);

  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* binary_message,
                                                        const size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const EncodableValue& message) const override;

 private:
  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDARD_MESSAGE_CODEC_H_
