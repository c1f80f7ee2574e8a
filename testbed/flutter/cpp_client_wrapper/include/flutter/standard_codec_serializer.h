#ifndef FLUTTER_STANDARD_CODEC_SERIALIZER_H_
#define FLUTTER_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "encodable_value.h"

namespace flutter {

// Reads and writes single values in the standard binary format. Derive from it and override
// ReadValueOfType and WriteValue to carry CustomEncodableValue types (type bytes 128 and up).
class StandardCodecSerializer {
 public:
  virtual ~StandardCodecSerializer();
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The serializer of the standard types alone.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value (type byte and payload). On malformed input the stream is marked failed.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes one value (type byte and payload).
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 protected:
  StandardCodecSerializer();

  // Reads the payload of a value whose type byte has been read.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

  // Sizes: one byte below 254; 254 and two bytes up to 0xFFFF; 255 and four bytes beyond.
  size_t ReadSize(ByteStreamReader* stream) const;
  void WriteSize(size_t size, ByteStreamWriter* stream) const;
};

}  // namespace flutter

#endif  // FLUTTER_STANDARD_CODEC_SERIALIZER_H_
