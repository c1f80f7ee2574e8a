// The plain parts of an HTTP exchange, the same for HTTP/1.x and HTTP/2: the head of a request,
// its header fields and the reply. Free of Asio and of the platform, so the pure decisions over
// requests and replies compile and can be tested on their own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct HeaderField {
  std::string name;   // as received (HTTP/2 delivers lower case); compare without regard to case
  std::string value;  // the raw bytes of the value
};

// What a request says before its body.
struct HttpRequestHead {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the path with its optional "?query", as received
  std::vector<HeaderField> headers;

  // The value of the first field named `name` (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The bytes of a reply: a text of its own, or an immutable text that many replies share (the
// helper log as it stood when they were built). The sessions send either from where it lies, and
// a shared text is freed when the last reply that holds it is done with it. Built implicitly from
// either, as a plain string would be.
class ReplyBody {
 public:
  ReplyBody() = default;
  ReplyBody(std::string text) : owned_(std::move(text)) {}
  ReplyBody(const char* text) : owned_(text) {}
  ReplyBody(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}

  std::string_view view() const { return shared_ ? std::string_view(*shared_) : owned_; }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

 private:
  std::string owned_;
  std::shared_ptr<const std::string> shared_;  // when set, the bytes of the reply
};

struct HttpReply {
  unsigned status = 200;
  std::vector<HeaderField> headers;  // in the order they are sent
  ReplyBody body;
};

// ASCII case-insensitive equality, as header names compare.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace corvane
