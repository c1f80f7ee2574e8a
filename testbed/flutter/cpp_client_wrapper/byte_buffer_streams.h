/*
 * In-memory versions of the byte stream interfaces. The reader walks a borrowed buffer with a
 * cursor; a failed read moves the cursor to the end, so every later read of a byte fails too. The
 * writer appends to a vector that the caller owns. Both count alignment from offset zero.
 */
#ifndef FLUTTER_BYTE_BUFFER_STREAMS_H_
#define FLUTTER_BYTE_BUFFER_STREAMS_H_

#include <cstring>
#include <vector>

#include "flutter/byte_streams.h"

namespace flutter {

// Reads a message held in memory. Alignment counts from the start of the message.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  // The bytes are borrowed, not copied, and must outlive the reader.
  ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override {
    if (location_ >= size_) {
      Fail();
      return 0;
    }
    return bytes_[location_++];
  }

  void ReadBytes(uint8_t* buffer, size_t length) override {
    // Comparing against the bytes left, rather than adding length to location_, cannot overflow,
    // because location_ never exceeds size_.
    if (length > size_ - location_) {
      Fail();
      std::memset(buffer, 0, length);
      location_ = size_;
      return;
    }
    std::memcpy(buffer, bytes_ + location_, length);
    location_ += length;
  }

  void ReadAlignment(uint8_t alignment) override {
    size_t mod = location_ % alignment;
    if (mod == 0) return;
    // For example, at location 5 with alignment 4, mod is 1, so 3 bytes are skipped to reach 8.
    size_t skip = alignment - mod;
    if (skip > size_ - location_) {
      Fail();
      location_ = size_;
      return;
    }
    location_ += skip;
  }

  size_t remaining() const { return size_ - location_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t location_ = 0;
};

// Appends the bytes of a message to a vector. Alignment counts from the start of the vector.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }

  void WriteBytes(const uint8_t* bytes, size_t length) override {
    buffer_->insert(buffer_->end(), bytes, bytes + length);
  }

  void WriteAlignment(uint8_t alignment) override {
    size_t mod = buffer_->size() % alignment;
    if (mod != 0) {
      // A 6-byte vector aligned to 8 gets 2 zero bytes.
      buffer_->insert(buffer_->end(), alignment - mod, 0);
    }
  }

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // FLUTTER_BYTE_BUFFER_STREAMS_H_
