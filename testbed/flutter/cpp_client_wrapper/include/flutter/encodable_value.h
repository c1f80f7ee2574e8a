#ifndef FLUTTER_ENCODABLE_VALUE_H_
#define FLUTTER_ENCODABLE_VALUE_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

// A value of a type the standard codec does not know, for codecs that extend it. Values compare
// by identity: two custom values are equal only when they are the same object.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(const std::any& value) : value_(value) {}
  ~CustomEncodableValue() = default;

  // The wrapped value, for std::any_cast.
  operator std::any&() { return value_; }
  operator const std::any&() const { return value_; }

  const std::type_info& type() const noexcept { return value_.type(); }

  bool operator<(const CustomEncodableValue& other) const { return this < &other; }
  bool operator==(const CustomEncodableValue& other) const { return this == &other; }

 private:
  std::any value_;
};

class EncodableValue;

}  // namespace flutter

// Maps keyed by values order them through EncodableValue::Compare, never through
// std::variant's comparison operators (see Compare). Declared before any map of values exists.
namespace std {
template <>
struct less<flutter::EncodableValue> {
  bool operator()(const flutter::EncodableValue& lhs, const flutter::EncodableValue& rhs) const;
};
}  // namespace std

namespace flutter {

// A list of values (type 12 of the standard codec).
using EncodableList = std::vector<EncodableValue>;
// A map of values (type 13 of the standard codec), ordered by key.
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, CustomEncodableValue, std::vector<float>>;
}  // namespace internal

// A value that the standard codec can carry: null, bool, 32- and 64-bit integers, double,
// UTF-8 string, typed lists, lists and maps. Read it with std::get / std::get_if /
// std::holds_alternative, as any std::variant.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  // Explicit, as in the host's wrapper: `return {};` or `Success({})` for a value does not
  // compile; say EncodableValue() (or Success()) for null.
  explicit EncodableValue() = default;

  // A string literal is a string value, not a bool.
  EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* other) {
    *this = std::string(other);
    return *this;
  }

  // True for the null value.
  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The integer held, as 64 bits, whether it arrived as a 32- or a 64-bit integer. Must only be
  // called on an integer value.
  int64_t LongValue() const {
    if (std::holds_alternative<int32_t>(*this)) {
      return std::get<int32_t>(*this);
    }
    return std::get<int64_t>(*this);
  }

  // Ordered by kind first, then by value; lists and maps element by element.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
    return Compare(lhs, rhs) < 0;
  }
  friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs) {
    return Compare(lhs, rhs) == 0;
  }
  friend bool operator!=(const EncodableValue& lhs, const EncodableValue& rhs) {
    return Compare(lhs, rhs) != 0;
  }

  // -1, 0 or 1. Written out rather than taken from std::variant: with C++20's three-way
  // comparison, the variant's own operators ask themselves whether a list of values is
  // comparable while deciding whether a value is, and fail to compile. For the same reason,
  // under C++20 compare values with == and != (or Compare); `a < b` does not compile there.
  static int Compare(const EncodableValue& lhs, const EncodableValue& rhs);
};

namespace internal {

template <typename T>
int CompareScalar(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    // NaN is neither below nor above anything, which would make it equal to every number and
    // break the order of maps keyed by doubles: it sorts after all numbers and equals only NaN.
    bool a_nan = a != a;
    bool b_nan = b != b;
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
int CompareSequence(const T& a, const T& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    int c = CompareScalar(*ai, *bi);
    if (c != 0) return c;
  }
  if (ai == a.end()) return bi == b.end() ? 0 : -1;
  return 1;
}

inline int CompareValues(const EncodableValue& a, const EncodableValue& b) {
  return EncodableValue::Compare(a, b);
}

}  // namespace internal

inline int EncodableValue::Compare(const EncodableValue& lhs, const EncodableValue& rhs) {
  if (lhs.index() != rhs.index()) {
    return lhs.index() < rhs.index() ? -1 : 1;
  }
  if (const auto* list = std::get_if<EncodableList>(&lhs)) {
    const auto& other = std::get<EncodableList>(rhs);
    auto li = list->begin();
    auto ri = other.begin();
    for (; li != list->end() && ri != other.end(); ++li, ++ri) {
      int c = Compare(*li, *ri);
      if (c != 0) return c;
    }
    if (li == list->end()) return ri == other.end() ? 0 : -1;
    return 1;
  }
  if (const auto* map = std::get_if<EncodableMap>(&lhs)) {
    const auto& other = std::get<EncodableMap>(rhs);
    auto li = map->begin();
    auto ri = other.begin();
    for (; li != map->end() && ri != other.end(); ++li, ++ri) {
      int c = Compare(li->first, ri->first);
      if (c == 0) c = Compare(li->second, ri->second);
      if (c != 0) return c;
    }
    if (li == map->end()) return ri == other.end() ? 0 : -1;
    return 1;
  }
  return std::visit(
      [&rhs](const auto& value) -> int {
        using T = std::decay_t<decltype(value)>;
        const T& other = std::get<T>(rhs);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, EncodableList> || std::is_same_v<T, EncodableMap>) {
          return 0;  // handled above
        } else if constexpr (std::is_same_v<T, CustomEncodableValue>) {
          return value == other ? 0 : (value < other ? -1 : 1);
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
          return internal::CompareScalar(value, other);
        } else {
          return internal::CompareSequence(value, other);
        }
      },
      static_cast<const super&>(lhs));
}

}  // namespace flutter

inline bool std::less<flutter::EncodableValue>::operator()(
    const flutter::EncodableValue& lhs, const flutter::EncodableValue& rhs) const {
  return flutter::EncodableValue::Compare(lhs, rhs) < 0;
}

#endif  // FLUTTER_ENCODABLE_VALUE_H_
