// Error values with context, and the Result type that carries them.
//
// Every failure inside the helper is an Error: a message and an ordered chain of causes. A step that
// fails puts its own message in front of the error it received (`context`), so the printed message is
// the outermost step's and the causes list the inner errors from the nearest to the deepest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The operating-system error `code` as the helper shows it everywhere: the system's text for the
  // code, then " (os error N)".
  static Error os(std::uint32_t code);
  // The error of a failed call of the service control manager's interface: "IO error in winapi
  // call", caused by the operating-system error of the call.
  static Error winapi(std::uint32_t code);
  // The forms of the service-manager error for arguments that cannot be passed to the system.
  static Error nul_byte(const std::string& what);
  static Error nul_byte_in_element(const std::string& what, std::size_t index);
  static Error invalid_value(const std::string& what, long long value);

  // Returns this error with `message` put in front of it.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // The operating-system code of the error or of its nearest cause that has one.
  std::optional<std::int32_t> os_code() const { return os_code_; }

  // "Error: " with the message, then the "Caused by:" block, ending in one line feed.
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::optional<std::int32_t> os_code_;
};

// A value or an Error. Small on purpose: the helper needs no more than this.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

struct Ok {};

// Result<void> spelled as a Result of an empty value.
using Status = Result<Ok>;
inline Status success() { return Ok{}; }

}  // namespace corvane
