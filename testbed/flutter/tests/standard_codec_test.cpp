// The standard codecs against bytes written out by hand from the wire format the Dart side reads.
#include <flutter/encodable_value.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Bytes asked of operator new while `counting` is set: a reservation shows here whether or not
// its memory is ever touched.
std::atomic<bool> counting{false};
// Running total of bytes passed to operator new. The test resets it before a measurement.
std::atomic<size_t> requested{0};

}  // namespace

// Replaces the global operator new for the whole test binary so that allocations can be counted.
// It allocates from the process heap directly, so counting never recurses into new. A zero-byte
// request asks for one byte, since new must still return a distinct non-null block.
void* operator new(size_t size) {
  if (counting) requested += size;
  if (void* block = HeapAlloc(GetProcessHeap(), 0, size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
// Frees through the same process heap that operator new allocates from. A null pointer is ignored.
void operator delete(void* block) noexcept {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
// Sized delete ignores the size and frees like plain delete.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// Joins byte sequences in order, so expected encodings can be written as a header, padding and a
// payload.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Repeat(size_t count, uint8_t byte) { return Bytes(count, byte); }

const flutter::StandardMessageCodec& MessageCodec() {
  return flutter::StandardMessageCodec::GetInstance();
}
const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance();
}

// A value together with its exact encoding. The same table is checked in both directions, encoding
// and decoding.
struct ValueCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Cases covering every standard type, alignment padding and the size escapes. The names say what
// each byte sequence holds.
std::vector<ValueCase> ValueCases() {
  // one_double and one_and_half are the little-endian bytes of the doubles their names give,
  // reused wherever such a value is expected.
  const Bytes one_double = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
  const Bytes one_and_half = {0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
  // Alignment counts from the start of the whole message. In "float64 aligned to 8", the type byte
  // sits at offset 0, so seven zeros bring the double to offset 8. In the int32 list, type and
  // count fill offsets 0 and 1, so two zeros reach 4. In "double inside a list", the list header
  // and the 0x06 type byte fill offsets 0 to 2, so five zeros reach 8. In "map with a list value",
  // the int32 already falls at offset 8 and needs no padding.
  return {
      {"null", EncodableValue(), {0x00}},
      {"true", EncodableValue(true), {0x01}},
      {"false", EncodableValue(false), {0x02}},
      {"int32", EncodableValue(int32_t{1}), {0x03, 0x01, 0, 0, 0}},
      {"int32 negative", EncodableValue(int32_t{-2}), {0x03, 0xfe, 0xff, 0xff, 0xff}},
      {"int64", EncodableValue(int64_t{1} << 32), {0x04, 0, 0, 0, 0, 0x01, 0, 0, 0}},
      {"float64 aligned to 8", EncodableValue(1.0), Cat({{0x06}, Repeat(7, 0), one_double})},
      {"string", EncodableValue("hi"), {0x07, 0x02, 'h', 'i'}},
      {"empty string", EncodableValue(""), {0x07, 0x00}},
      {"string of raw octets", EncodableValue(std::string("\xff\xfe", 2)), {0x07, 2, 0xff, 0xfe}},
      {"uint8 list", EncodableValue(std::vector<uint8_t>{1, 2}), {0x08, 0x02, 0x01, 0x02}},
      {"int32 list aligned to 4",
       EncodableValue(std::vector<int32_t>{1}),
       {0x09, 0x01, 0, 0, 0x01, 0, 0, 0}},
      {"int64 list aligned to 8", EncodableValue(std::vector<int64_t>{-1}),
       Cat({{0x0a, 0x01}, Repeat(6, 0), Repeat(8, 0xff)})},
      {"float64 list aligned to 8", EncodableValue(std::vector<double>{1.0}),
       Cat({{0x0b, 0x01}, Repeat(6, 0), one_double})},
      {"float32 list aligned to 4",
       EncodableValue(std::vector<float>{1.0f}),
       {0x0e, 0x01, 0, 0, 0, 0, 0x80, 0x3f}},
      {"empty float64 list still aligns", EncodableValue(std::vector<double>{}),
       Cat({{0x0b, 0x00}, Repeat(6, 0)})},
      {"list",
       EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("a")}),
       {0x0c, 0x02, 0x03, 0x01, 0, 0, 0, 0x07, 0x01, 'a'}},
      {"nested lists",
       EncodableValue(EncodableList{EncodableValue(EncodableList{EncodableValue(true)}),
                                    EncodableValue(EncodableList{})}),
       {0x0c, 0x02, 0x0c, 0x01, 0x01, 0x0c, 0x00}},
      {"double inside a list aligns from the message start",
       EncodableValue(EncodableList{EncodableValue(1.5)}),
       Cat({{0x0c, 0x01, 0x06}, Repeat(5, 0), one_and_half})},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue()},
                                   {EncodableValue("b"), EncodableValue(false)}}),
       {0x0d, 0x02, 0x07, 0x01, 'a', 0x00, 0x07, 0x01, 'b', 0x02}},
      {"map with a list value",
       EncodableValue(EncodableMap{
           {EncodableValue("k"), EncodableValue(EncodableList{EncodableValue(int32_t{7})})}}),
       {0x0d, 0x01, 0x07, 0x01, 'k', 0x0c, 0x01, 0x03, 0x07, 0, 0, 0}},
      {"size 253 in one byte", EncodableValue(std::string(253, 'x')),
       Cat({{0x07, 0xfd}, Repeat(253, 'x')})},
      {"size 254 escaped with two bytes", EncodableValue(std::string(254, 'x')),
       Cat({{0x07, 0xfe, 0xfe, 0x00}, Repeat(254, 'x')})},
      {"size 65535 escaped with two bytes", EncodableValue(std::string(65535, 'x')),
       Cat({{0x07, 0xfe, 0xff, 0xff}, Repeat(65535, 'x')})},
      {"size 65536 escaped with four bytes", EncodableValue(std::string(65536, 'x')),
       Cat({{0x07, 0xff, 0x00, 0x00, 0x01, 0x00}, Repeat(65536, 'x')})},
      {"list of 254 nulls", EncodableValue(EncodableList(254)),
       Cat({{0x0c, 0xfe, 0xfe, 0x00}, Repeat(254, 0x00)})},
      {"int32 list of 65536 aligns after the escape",
       EncodableValue(std::vector<int32_t>(65536, 0)),
       Cat({{0x09, 0xff, 0x00, 0x00, 0x01, 0x00}, Repeat(2, 0), Repeat(65536 * 4, 0)})},
  };
}

// Every case must encode byte for byte as its table entry. The case name is printed on a mismatch.
TEST(StandardMessageCodec, EncodesEachTypeAsTheWireFormatHasIt) {
  for (const auto& c : ValueCases()) {
    auto encoded = MessageCodec().EncodeMessage(c.value);
    EXPECT_EQ(*encoded, c.bytes) << c.name;
  }
}

// ASSERT_TRUE returns from the whole test on the first undecodable case, so later cases are not
// tried after it.
TEST(StandardMessageCodec, DecodesTheSameBytesBackToTheValue) {
  for (const auto& c : ValueCases()) {
    auto decoded = MessageCodec().DecodeMessage(c.bytes);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.value) << c.name;
  }
}

TEST(StandardMessageCodec, RoundTripsMixedValues) {
  // The map's keys are an int32, a string and a list, and one value nests a float32 list. Together
  // they check that keys of any type and nested containers survive the round trip.
  EncodableValue deep = EncodableValue(EncodableMap{
      {EncodableValue(int32_t{3}),
       EncodableValue(EncodableList{EncodableValue(0.25), EncodableValue(int64_t{-5})})},
      {EncodableValue("nested"),
       EncodableValue(EncodableMap{
           {EncodableValue(true), EncodableValue(std::vector<float>{0.5f, -2.0f, 3.0f})}})},
      {EncodableValue(EncodableList{EncodableValue("key list")}),
       EncodableValue(std::vector<int64_t>{1, 2, 3})},
  });
  // This adds -0.0 inside a double list, a string whose bytes are not valid UTF-8 (kept as raw
  // octets, not rejected) and the smallest int64.
  const EncodableValue cases[] = {
      deep,
      EncodableValue(EncodableList{EncodableValue(std::vector<uint8_t>{9}), EncodableValue(1e300),
                                   EncodableValue(std::vector<double>{-0.0, 2.5}), deep}),
      EncodableValue(std::string("\xc3\x28 not UTF-8")),
      EncodableValue(int64_t{INT64_MIN}),
  };
  for (const auto& value : cases) {
    auto decoded = MessageCodec().DecodeMessage(*MessageCodec().EncodeMessage(value));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, value);
  }
}

// EncodableValue equality treats two NaNs as equal, unlike IEEE ==, while NaN still differs from
// every number, including inside typed and generic lists.
TEST(EncodableValue, ComparesDoublesIncludingNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nan_float = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    EncodableValue a;
    EncodableValue b;
    bool equal;
  } cases[] = {
      {"NaN and a number", EncodableValue(nan), EncodableValue(1.0), false},
      {"a number and NaN", EncodableValue(0.0), EncodableValue(nan), false},
      {"NaN and NaN", EncodableValue(nan), EncodableValue(nan), true},
      {"lists of doubles with NaN", EncodableValue(std::vector<double>{nan}),
       EncodableValue(std::vector<double>{2.0}), false},
      {"lists of floats with NaN", EncodableValue(std::vector<float>{nan_float}),
       EncodableValue(std::vector<float>{2.0f}), false},
      {"NaN inside a list", EncodableValue(EncodableList{EncodableValue(nan)}),
       EncodableValue(EncodableList{EncodableValue(3.0)}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
  }
  // Keys stay distinct and ordered in a map.
  EncodableMap map{{EncodableValue(nan), EncodableValue(1)},
                   {EncodableValue(1.0), EncodableValue(2)},
                   {EncodableValue(2.0), EncodableValue(3)}};
  // The NaN key stays distinct from 1.0 and 2.0, and at() finds it again, so map ordering places
  // NaN consistently.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(EncodableValue(nan)), EncodableValue(1));
}

// Every case must decode to an empty optional, not to a partial value.
TEST(StandardMessageCodec, RefusesMalformedMessages) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated int32", {0x03, 0x01, 0x00}},
      {"truncated double padding", {0x06, 0, 0}},
      {"unknown type", {0x20}},
      {"string longer than the message", {0x07, 0x05, 'a'}},
      {"truncated size escape", {0x07, 0xfe, 0x01}},
      {"list count beyond the message", {0x0c, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"map missing its value", {0x0d, 0x01, 0x00}},
      {"int64 list count beyond the message", {0x0a, 0x10, 0, 0, 0, 0, 0, 0}},
      {"trailing bytes", {0x00, 0x00}},
      {"nesting too deep", Cat({Repeat(300 * 2, 0), {0x00}})},
  };
  // Deep nesting: 300 lists of one element each, made of (0x0c, 0x01) pairs.
  Bytes& deep = cases[9].bytes;
  // Overwrites the zeros with 300 pairs (0x0c, 0x01), leaving the final 0x00 as the innermost
  // null. The codec must reject nesting this deep.
  for (size_t i = 0; i < 300; ++i) {
    deep[2 * i] = 0x0c;
    deep[2 * i + 1] = 0x01;
  }
  for (const auto& c : cases) {
    // The case name is streamed so a failure says which malformed input was accepted.
    EXPECT_FALSE(MessageCodec().DecodeMessage(c.bytes)) << c.name;
  }
}

// Each level's header is 0x0c, then the 0xfe escape, then 0x00 0xfa, which is 64 000 in
// little-endian order. The message is 200 × 4 + 64 000 = 64 800 bytes. After the innermost list
// takes the 64 000 nulls, its parent finds no bytes left for its remaining elements, so decoding
// fails. Reserving every claim up front would instead ask for 12 800 000 values at once.
TEST(StandardMessageCodec, NestedListsReserveOnlyWhatTheMessageHolds) {
  // 200 lists inside each other, each claiming 64 000 elements, then 64 000 nulls: every claim
  // fits in the bytes left, but all of them together do not.
  Bytes message;
  for (int i = 0; i < 200; ++i) message.insert(message.end(), {0x0c, 0xfe, 0x00, 0xfa});
  message.insert(message.end(), 64000, 0x00);
  // Counting is on only around the decode, so allocations made by the test framework are left out
  // of the total.
  requested = 0;
  counting = true;
  auto decoded = MessageCodec().DecodeMessage(message);
  counting = false;
  EXPECT_FALSE(decoded);
  // The innermost list's 64 000 values, grown as they arrive, take a few MiB.
  EXPECT_LT(requested.load(), size_t{32} << 20);
}

// Copy-list-initialisation from {}, which an explicit default constructor refuses.
template <typename T>
void TakeValue(const T&);
// Detection idiom: this is true only when TakeValue<T>({}) compiles, that is, when T can be
// copy-list-initialised from empty braces.
template <typename T, typename = void>
struct BracesMakeAValue : std::false_type {};
template <typename T>
struct BracesMakeAValue<T, std::void_t<decltype(TakeValue<T>({}))>> : std::true_type {};

// As in the host's wrapper, `return {};` or `Success({})` for a value does not compile.
static_assert(std::is_default_constructible_v<EncodableValue>);
// Checks that EncodableValue can be default constructed, but only explicitly, so braces alone
// never make one.
static_assert(!BracesMakeAValue<EncodableValue>::value,
              "the default constructor of EncodableValue must be explicit");

// A method call is the name as a string value followed by the arguments value. Here that is 0x07
// 'm', then a one-entry map.
TEST(StandardMethodCodec, EncodesAndDecodesAMethodCall) {
  const Bytes bytes = {0x07, 0x01, 'm', 0x0d, 0x01, 0x07, 0x01, 'k', 0x03, 0x01, 0, 0, 0};
  flutter::MethodCall<EncodableValue> call(
      "m", std::make_unique<EncodableValue>(
               EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{1})}}));
  EXPECT_EQ(*MethodCodec().EncodeMethodCall(call), bytes);

  auto decoded = MethodCodec().DecodeMethodCall(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method_name(), "m");
  ASSERT_TRUE(decoded->arguments());
  EXPECT_EQ(*decoded->arguments(), *call.arguments());

  flutter::MethodCall<EncodableValue> no_arguments("go", nullptr);
  // Null arguments still take one byte, the null type 0x00.
  EXPECT_EQ(*MethodCodec().EncodeMethodCall(no_arguments), (Bytes{0x07, 0x02, 'g', 'o', 0x00}));
}

// A call must be exactly two values, a string name and then the arguments, with no bytes left
// over.
TEST(StandardMethodCodec, RefusesCallsThatAreNotANameAndArguments) {
  const Bytes cases[] = {
      {},                             // nothing
      {0x03, 0x01, 0, 0, 0, 0x00},    // name is not a string
      {0x07, 0x01, 'm'},              // arguments missing
      {0x07, 0x01, 'm', 0x00, 0x00},  // a third value
      {0x07, 0x03, 'm'},              // name truncated
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(MethodCodec().DecodeMethodCall(bytes)) << ::testing::PrintToString(bytes);
  }
}

// An envelope starts with a flag byte: 0 for success, followed by one value, or 1 for an error,
// followed by code, message and details. In the double case, the flag and the type byte take
// offsets 0 and 1, so six zeros bring the double to offset 8, counted from the envelope start. A
// missing message or missing details are each written as a null.
TEST(StandardMethodCodec, EncodesEnvelopes) {
  const EncodableValue zero(int32_t{0});
  const EncodableValue five(int32_t{5});
  const EncodableValue half(0.5);
  struct Case {
    const char* name;
    Bytes encoded;
    Bytes expected;
  } cases[] = {
      {"success with a value",
       *MethodCodec().EncodeSuccessEnvelope(&zero),
       {0x00, 0x03, 0, 0, 0, 0}},
      {"success with null", *MethodCodec().EncodeSuccessEnvelope(), {0x00, 0x00}},
      {"success with a double aligned from the envelope start",
       *MethodCodec().EncodeSuccessEnvelope(&half),
       {0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f}},
      {"error with details",
       *MethodCodec().EncodeErrorEnvelope("E", "msg", &five),
       {0x01, 0x07, 0x01, 'E', 0x07, 0x03, 'm', 's', 'g', 0x03, 0x05, 0, 0, 0}},
      {"error without message or details",
       *MethodCodec().EncodeErrorEnvelope("E"),
       {0x01, 0x07, 0x01, 'E', 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, c.expected) << c.name;
  }
}

// outcome records which callback ran and with what values, and it stays empty when decoding fails.
// A null error message reaches the callback as an empty string, which gives the double space in
// "error E  null". A trailing fourth value after the details is accepted.
TEST(StandardMethodCodec, DecodesEnvelopesIntoTheResult) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool decodes;
    std::string outcome;
  } cases[] = {
      {"success with a value", {0x00, 0x03, 0x02, 0, 0, 0}, true, "success 2"},
      {"success with null", {0x00, 0x00}, true, "success null"},
      {"error with details",
       {0x01, 0x07, 0x01, 'E', 0x07, 0x01, 'm', 0x03, 0x05, 0, 0, 0},
       true,
       "error E m 5"},
      {"error with null message and a stack trace",
       {0x01, 0x07, 0x01, 'E', 0x00, 0x00, 0x07, 0x01, 's'},
       true,
       "error E  null"},
      {"error code not a string", {0x01, 0x00, 0x00, 0x00}, false, ""},
      {"unknown flag", {0x02, 0x00}, false, ""},
      {"success with trailing bytes", {0x00, 0x00, 0x00}, false, ""},
      {"truncated error", {0x01, 0x07, 0x01, 'E'}, false, ""},
  };
  for (const auto& c : cases) {
    std::string outcome;
    flutter::MethodResultFunctions<EncodableValue> result(
        [&](const EncodableValue* value) {
          // std::get<int32_t> would throw on any other type; every case here carries int32 values
          // or null.
          outcome = "success " + (value ? std::to_string(std::get<int32_t>(*value)) : "null");
        },
        [&](const std::string& code, const std::string& message, const EncodableValue* details) {
          outcome = "error " + code + " " + message + " " +
                    (details ? std::to_string(std::get<int32_t>(*details)) : "null");
        },
        [&] { outcome = "not implemented"; });
    bool decoded =
        MethodCodec().DecodeAndProcessResponseEnvelope(c.bytes.data(), c.bytes.size(), &result);
    EXPECT_EQ(decoded, c.decodes) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

}  // namespace
