// The plain parts of an HTTP exchange, the same for HTTP/1.x and HTTP/2: the head of a request,
// its header fields and the reply. Free of Asio and of the platform, so the pure decisions over
// requests and replies compile and can be tested on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

struct HttpReply {
  unsigned status = 200;
  std::vector<HeaderField> headers;  // in the order they are sent
  std::string body;
};

// ASCII case-insensitive equality, as header names compare.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace corvane
