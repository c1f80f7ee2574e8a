// The standard message and method codecs. The byte layout is the one the Dart side's
// StandardMessageCodec and StandardMethodCodec read and write: little-endian numbers, sizes
// with the 254/255 escapes, and doubles and typed lists aligned from the start of the message.
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "byte_buffer_streams.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

// Type byte written before every value; these numbers are the wire format read on the Dart side,
// so none may change. kLargeInt is never written, and on reading it takes the unknown-type path.
enum class Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper nesting than this is refused, so a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 256;
// Number of ReadValue calls under way on this thread. Each call raises it before reading and
// lowers it after, so it is back to its old value once a top-level read returns, failed or not;
// being thread_local, reads on different threads do not count against each other.
thread_local int read_depth = 0;

// Copies the elements' in-memory bytes as they are; the empty check skips the write when there is
// nothing to copy and data() may be null.
template <typename T>
void WriteVector(const std::vector<T>& vector, ByteStreamWriter* stream) {
  if (!vector.empty()) {
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(vector.data()), vector.size() * sizeof(T));
  }
}

// |remaining| is the number of unread bytes. Dividing it rather than multiplying count avoids
// overflow: for 1000 int32 values with 100 bytes left, 1000 > 25, so the stream fails and an empty
// vector comes back instead of a 4000-byte allocation.
template <typename T>
std::vector<T> ReadVector(size_t count, ByteStreamReader* stream, size_t remaining) {
  std::vector<T> vector;
  // A count beyond what the message holds is a corrupt message, not an allocation request.
  if (count > remaining / sizeof(T)) {
    stream->Fail();
    return vector;
  }
  vector.resize(count);
  if (count > 0) {
    stream->ReadBytes(reinterpret_cast<uint8_t*>(vector.data()), count * sizeof(T));
  }
  return vector;
}

// Only a ByteBufferStreamReader knows how many bytes are left; any other reader gets SIZE_MAX, so
// the length checks then compare against the largest size_t and leave bounds to the reader itself.
size_t Remaining(ByteStreamReader* stream) {
  auto* buffer = dynamic_cast<ByteBufferStreamReader*>(stream);
  return buffer ? buffer->remaining() : SIZE_MAX;
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

// A function-local static, made on the first call; C++ runs its initialization once even when
// threads race. With the constructor protected, subclasses build their own instances instead.
const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static StandardCodecSerializer instance;
  return instance;
}

// The depth test comes before any byte is read. The nth nested call sees read_depth n-1, so 256
// levels are read and the 257th fails: in a message of 257 lists each holding the next, the
// innermost list's read fails.
EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  if (read_depth >= kMaxDepth) {
    stream->Fail();
    return EncodableValue();
  }
  ++read_depth;
  // When the type byte cannot be read, no payload is attempted; null comes back and the failed
  // flag tells the caller.
  uint8_t type = stream->ReadByte();
  EncodableValue value = stream->failed() ? EncodableValue() : ReadValueOfType(type, stream);
  --read_depth;
  return value;
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  // Any byte converts to Type because its underlying type is uint8_t; bytes outside the listed
  // values reach default.
  switch (static_cast<Type>(type)) {
    case Type::kNull:
      return EncodableValue();
    case Type::kTrue:
      return EncodableValue(true);
    case Type::kFalse:
      return EncodableValue(false);
    case Type::kInt32:
      return EncodableValue(stream->ReadInt32());
    case Type::kInt64:
      return EncodableValue(stream->ReadInt64());
    case Type::kFloat64:
      // Padding after the type byte puts the double at an offset that is a multiple of 8: a
      // float64 as the whole message has its type byte at 0, seven padding bytes and the double at
      // 8, sixteen bytes in all.
      stream->ReadAlignment(8);
      return EncodableValue(stream->ReadDouble());
    case Type::kString: {
      // The size counts bytes, not characters; they go into std::string unchanged, and a size
      // larger than what is left fails the stream and yields an empty string.
      size_t size = ReadSize(stream);
      std::vector<uint8_t> bytes = ReadVector<uint8_t>(size, stream, Remaining(stream));
      return EncodableValue(std::string(bytes.begin(), bytes.end()));
    }
    case Type::kUInt8List: {
      size_t size = ReadSize(stream);
      return EncodableValue(ReadVector<uint8_t>(size, stream, Remaining(stream)));
    }
    case Type::kInt32List: {
      // Size before alignment, as the writer emits them: an int32 list of three at the start of a
      // message has its type byte at 0, the size byte 3 at 1, two padding bytes and the elements
      // at 4 through 15.
      size_t size = ReadSize(stream);
      stream->ReadAlignment(4);
      return EncodableValue(ReadVector<int32_t>(size, stream, Remaining(stream)));
    }
    case Type::kInt64List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(8);
      return EncodableValue(ReadVector<int64_t>(size, stream, Remaining(stream)));
    }
    case Type::kFloat64List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(8);
      return EncodableValue(ReadVector<double>(size, stream, Remaining(stream)));
    }
    case Type::kFloat32List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(4);
      return EncodableValue(ReadVector<float>(size, stream, Remaining(stream)));
    }
    case Type::kList: {
      size_t size = ReadSize(stream);
      // Every element takes at least its type byte, so a count of 1000 with 10 bytes left fails
      // before any element is read.
      EncodableList list;
      // Every element takes at least one byte.
      if (size > Remaining(stream)) {
        stream->Fail();
        return EncodableValue();
      }
      // No reservation: the same remaining bytes would be counted again at every level of
      // nesting. The list grows as its elements arrive, so it never holds more than the message.
      for (size_t i = 0; i < size && !stream->failed(); ++i) {
        // The loop stops at the first failed element, so a corrupt element triggers no further
        // reads; the partial list is returned, but callers see the failed stream.
        list.push_back(ReadValue(stream));
      }
      return EncodableValue(std::move(list));
    }
    case Type::kMap: {
      size_t size = ReadSize(stream);
      EncodableMap map;
      // Each entry needs at least a key type byte and a value type byte, hence half: three entries
      // with five bytes left is 3 > 2 and fails.
      if (size > Remaining(stream) / 2) {
        stream->Fail();
        return EncodableValue();
      }
      for (size_t i = 0; i < size && !stream->failed(); ++i) {
        // Key before value, the order the writer uses; a key can be any value, a list included.
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        // As on the Dart side, a repeated key keeps its last value.
        map.insert_or_assign(std::move(key), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    case Type::kLargeInt:
    default:
      break;
  }
  std::cerr << "Unknown type " << static_cast<int>(type) << " in a standard codec message"
            << std::endl;
  stream->Fail();
  return EncodableValue();
}

// bool is handled before the switch because it maps to two type bytes. Each case index below must
// be the variant alternative its std::get names, or std::get throws std::bad_variant_access.
void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (const auto* b = std::get_if<bool>(&value)) {
    stream->WriteByte(static_cast<uint8_t>(*b ? Type::kTrue : Type::kFalse));
    return;
  }
  switch (value.index()) {
    case 0:
      stream->WriteByte(static_cast<uint8_t>(Type::kNull));
      break;
    case 2:
      stream->WriteByte(static_cast<uint8_t>(Type::kInt32));
      stream->WriteInt32(std::get<int32_t>(value));
      break;
    case 3:
      stream->WriteByte(static_cast<uint8_t>(Type::kInt64));
      stream->WriteInt64(std::get<int64_t>(value));
      break;
    case 4:
      stream->WriteByte(static_cast<uint8_t>(Type::kFloat64));
      stream->WriteAlignment(8);
      stream->WriteDouble(std::get<double>(value));
      break;
    case 5: {
      const auto& string = std::get<std::string>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kString));
      // The size written is the byte count; an empty string writes the size 0 and nothing more.
      WriteSize(string.size(), stream);
      if (!string.empty()) {
        stream->WriteBytes(reinterpret_cast<const uint8_t*>(string.data()), string.size());
      }
      break;
    }
    case 6: {
      // No alignment: single-byte elements fit any offset, and the reader skips alignment for this
      // type too.
      const auto& list = std::get<std::vector<uint8_t>>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kUInt8List));
      WriteSize(list.size(), stream);
      WriteVector(list, stream);
      break;
    }
    case 7: {
      const auto& list = std::get<std::vector<int32_t>>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kInt32List));
      WriteSize(list.size(), stream);
      stream->WriteAlignment(4);
      WriteVector(list, stream);
      break;
    }
    case 8: {
      const auto& list = std::get<std::vector<int64_t>>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kInt64List));
      WriteSize(list.size(), stream);
      stream->WriteAlignment(8);
      WriteVector(list, stream);
      break;
    }
    case 9: {
      const auto& list = std::get<std::vector<double>>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kFloat64List));
      WriteSize(list.size(), stream);
      stream->WriteAlignment(8);
      WriteVector(list, stream);
      break;
    }
    case 10: {
      // Each element writes its own type byte: a list of int32 1 and the string "a" becomes 12, 2,
      // then 3 and the little-endian bytes 1, 0, 0, 0, then 7, 1 and the byte of 'a'.
      const auto& list = std::get<EncodableList>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kList));
      WriteSize(list.size(), stream);
      for (const auto& item : list) {
        WriteValue(item, stream);
      }
      break;
    }
    case 11: {
      const auto& map = std::get<EncodableMap>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kMap));
      WriteSize(map.size(), stream);
      for (const auto& [key, item] : map) {
        WriteValue(key, stream);
        WriteValue(item, stream);
      }
      break;
    }
    case 12:
      // Only a codec that extends this serializer knows how to write a custom value.
      std::cerr << "A custom value needs a serializer that knows its type; it is sent as null"
                << std::endl;
      // The null keeps the message well-formed, so a reader does not lose its place; the custom
      // value itself is not sent.
      stream->WriteByte(static_cast<uint8_t>(Type::kNull));
      break;
    case 13: {
      const auto& list = std::get<std::vector<float>>(value);
      stream->WriteByte(static_cast<uint8_t>(Type::kFloat32List));
      WriteSize(list.size(), stream);
      stream->WriteAlignment(4);
      WriteVector(list, stream);
      break;
    }
    default:
      break;
  }
}

// One size byte, or an escape byte followed by the size: bytes 254, 44, 1 read as 300, the 16-bit
// size being little-endian.
size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t byte = stream->ReadByte();
  if (byte < 254) {
    return byte;
  }
  if (byte == 254) {
    return stream->ReadInt16();
  }
  // Converted through uint32_t, so sizes of 2^31 and above come out as large positive numbers
  // rather than negative ones.
  return static_cast<uint32_t>(stream->ReadInt32());
}

// The inverse of ReadSize: 253 is one byte, 254 already needs the escape (254, 254, 0), 300 gives
// 254, 44, 1, and 70000 gives 255 and four bytes.
void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    stream->WriteByte(254);
    stream->WriteInt16(static_cast<int16_t>(static_cast<uint16_t>(size)));
  } else {
    stream->WriteByte(255);
    stream->WriteInt32(static_cast<int32_t>(static_cast<uint32_t>(size)));
  }
}

// ---- message codec ----

namespace {

// One codec per serializer for the life of the process. These statics belong to each
// instantiation, so message and method codecs keep separate maps; entries are never removed and
// are owned through unique_ptr, so returned references stay valid.
template <typename Codec, typename Factory>
const Codec& CodecFor(const StandardCodecSerializer* serializer) {
  static std::mutex mutex;
  static std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs;
  // Null is replaced before the lookup, so GetInstance() and
  // GetInstance(&StandardCodecSerializer::GetInstance()) return the same codec.
  if (!serializer) {
    serializer = &StandardCodecSerializer::GetInstance();
  }
  // The lock makes concurrent first calls for one serializer create a single codec.
  std::lock_guard<std::mutex> lock(mutex);
  auto found = codecs.find(serializer);
  if (found == codecs.end()) {
    found = codecs.emplace(serializer, Factory::Create(serializer)).first;
  }
  return *found->second;
}

}  // namespace

// Codec objects are created only through GetInstance; these factories reach the protected
// constructors.
struct StandardMessageCodecFactory : StandardMessageCodec {
  // A struct derived from the codec may call its protected constructor; it adds no members and the
  // codec's destructor is virtual, so it can be owned and destroyed through the base pointer.
  static std::unique_ptr<StandardMessageCodec> Create(const StandardCodecSerializer* s) {
    return std::unique_ptr<StandardMessageCodec>(new StandardMessageCodecFactory(s));
  }
  explicit StandardMessageCodecFactory(const StandardCodecSerializer* s)
      : StandardMessageCodec(s) {}
};

struct StandardMethodCodecFactory : StandardMethodCodec {
  static std::unique_ptr<StandardMethodCodec> Create(const StandardCodecSerializer* s) {
    return std::unique_ptr<StandardMethodCodec>(new StandardMethodCodecFactory(s));
  }
  explicit StandardMethodCodecFactory(const StandardCodecSerializer* s) : StandardMethodCodec(s) {}
};

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return CodecFor<StandardMessageCodec, StandardMessageCodecFactory>(serializer);
}

StandardMessageCodec::StandardMessageCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}
StandardMessageCodec::~StandardMessageCodec() = default;

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* binary_message, const size_t message_size) const {
  // An empty message decodes to a null value, not to a failure.
  if (!binary_message || message_size == 0) {
    return std::make_unique<EncodableValue>();
  }
  ByteBufferStreamReader stream(binary_message, message_size);
  auto value = std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
  // Any byte left after the one value invalidates the message: 3, 1, 0, 0, 0, 0 reads int32 1 with
  // one byte over and returns null.
  if (stream.failed() || stream.remaining() != 0) {
    return nullptr;
  }
  return value;
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  serializer_->WriteValue(message, &stream);
  return encoded;
}

// ---- method codec ----

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return CodecFor<StandardMethodCodec, StandardMethodCodecFactory>(serializer);
}

StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}
StandardMethodCodec::~StandardMethodCodec() = default;

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
  // Unlike a plain message, an empty method call is refused.
  if (!message || message_size == 0) {
    return nullptr;
  }
  ByteBufferStreamReader stream(message, message_size);
  EncodableValue method_name = serializer_->ReadValue(&stream);
  // The first value must be a string: 7, 3, 'f', 'o', 'o', 0 decodes as method "foo" with null
  // arguments.
  const auto* name = std::get_if<std::string>(&method_name);
  if (stream.failed() || !name) {
    return nullptr;
  }
  auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
  if (stream.failed() || stream.remaining() != 0) {
    return nullptr;
  }
  return std::make_unique<MethodCall<EncodableValue>>(*name, std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  // Missing arguments are written as an explicit null so the decoder always finds two values.
  serializer_->WriteValue(EncodableValue(method_call.method_name()), &stream);
  if (method_call.arguments()) {
    serializer_->WriteValue(*method_call.arguments(), &stream);
  } else {
    serializer_->WriteValue(EncodableValue(), &stream);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  stream.WriteByte(0);
  serializer_->WriteValue(result ? *result : EncodableValue(), &stream);
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  stream.WriteByte(1);
  serializer_->WriteValue(EncodableValue(error_code), &stream);
  // An empty message is written as null, and the decoder turns null back into an empty string, so
  // the two cannot be told apart.
  if (error_message.empty()) {
    serializer_->WriteValue(EncodableValue(), &stream);
  } else {
    serializer_->WriteValue(EncodableValue(error_message), &stream);
  }
  serializer_->WriteValue(error_details ? *error_details : EncodableValue(), &stream);
  return encoded;
}

// Returns false and leaves |result| unanswered when the envelope is empty, malformed or carries an
// unknown flag; a handler is called only after the whole envelope has been checked.
bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  if (!response || response_size == 0) {
    return false;
  }
  ByteBufferStreamReader stream(response, response_size);
  uint8_t flag = stream.ReadByte();
  if (flag == 0) {
    EncodableValue value = serializer_->ReadValue(&stream);
    if (stream.failed() || stream.remaining() != 0) {
      return false;
    }
    // A null result goes through Success() so the handler receives a null pointer rather than a
    // pointer to a null value.
    if (value.IsNull()) {
      result->Success();
    } else {
      result->Success(value);
    }
    return true;
  }
  if (flag == 1) {
    EncodableValue code = serializer_->ReadValue(&stream);
    EncodableValue message = serializer_->ReadValue(&stream);
    EncodableValue details = serializer_->ReadValue(&stream);
    // The Dart side may add a stack trace (a string or null) as a fourth value.
    if (!stream.failed() && stream.remaining() != 0) {
      // The stack trace is only type-checked and then dropped; a fourth value that is neither
      // string nor null rejects the envelope.
      EncodableValue stack_trace = serializer_->ReadValue(&stream);
      if (!stack_trace.IsNull() && !std::holds_alternative<std::string>(stack_trace)) {
        return false;
      }
    }
    // The code must be a string; the message may be a string or null, and anything else rejects
    // the envelope.
    const auto* code_text = std::get_if<std::string>(&code);
    const auto* message_text = std::get_if<std::string>(&message);
    if (stream.failed() || stream.remaining() != 0 || !code_text ||
        (!message_text && !message.IsNull())) {
      return false;
    }
    std::string message_string = message_text ? *message_text : std::string();
    // Null details take the two-argument Error, so the handler's details pointer is null.
    if (details.IsNull()) {
      result->Error(*code_text, message_string);
    } else {
      result->Error(*code_text, message_string, details);
    }
    return true;
  }
  // Flags other than 0 and 1 do not form a valid envelope.
  return false;
}

}  // namespace flutter
