#ifndef FLUTTER_BYTE_STREAMS_H_
#define FLUTTER_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>

namespace flutter {

// Reads the bytes of an encoded message. A read past the end yields zeros and marks the stream
// failed, so a truncated message decodes to a failure instead of reading beyond its buffer.
class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  virtual ~ByteStreamReader() = default;

  virtual uint8_t ReadByte() = 0;
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;
  // Skips to the next multiple of |alignment| from the start of the message.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  // True once a read went past the end or met bytes that are not a value; a failed stream's
  // value is discarded by the codec.
  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }

  // Two-byte, four-byte and eight-byte little-endian values, as the codec's size escapes use.
  uint16_t ReadInt16() {
    uint16_t value = 0;
    ReadBytes(reinterpret_cast<uint8_t*>(&value), 2);
    return value;
  }
  int32_t ReadInt32() {
    int32_t value = 0;
    ReadBytes(reinterpret_cast<uint8_t*>(&value), 4);
    return value;
  }
  int64_t ReadInt64() {
    int64_t value = 0;
    ReadBytes(reinterpret_cast<uint8_t*>(&value), 8);
    return value;
  }
  double ReadDouble() {
    double value = 0;
    ReadBytes(reinterpret_cast<uint8_t*>(&value), 8);
    return value;
  }

 private:
  bool failed_ = false;
};

// Collects the bytes of a message being encoded.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;
  // Pads with zero bytes to the next multiple of |alignment| from the start of the message.
  virtual void WriteAlignment(uint8_t alignment) = 0;

  void WriteInt16(int16_t value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), 2); }
  void WriteInt32(int32_t value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), 4); }
  void WriteInt64(int64_t value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), 8); }
  void WriteDouble(double value) { WriteBytes(reinterpret_cast<const uint8_t*>(&value), 8); }
};

}  // namespace flutter

#endif  // FLUTTER_BYTE_STREAMS_H_
