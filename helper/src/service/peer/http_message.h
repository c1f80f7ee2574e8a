// The plain parts of an HTTP exchange, the same for HTTP/1.x and HTTP/2: the head of a request,
// its header fields and the reply. Free of Asio and of the platform, so the pure decisions over
// requests and replies compile and can be tested on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/shared_lines.h"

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

// The bytes of a reply, as immutable lines that the reply may share with others (the helper log as
// it stood when they were built); a text of its own is one such line. The sessions send the lines
// from where they lie, and each is freed when the last holder is done with it. Built implicitly
// from a string, as a plain string body would be.
class ReplyBody {
 public:
  ReplyBody() = default;
  ReplyBody(std::string text) : lines_(SharedLines::of_text(std::move(text))) {}
  ReplyBody(const char* text) : ReplyBody(std::string(text)) {}
  ReplyBody(SharedLines lines) : lines_(std::move(lines)) {}

  const SharedLines& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.size() == 0; }
  // The bytes in one string of their own, for whoever needs them in one piece.
  std::string text() const { return lines_.text(); }

 private:
  SharedLines lines_;
};

struct HttpReply {
  unsigned status = 200;
  std::vector<HeaderField> headers;  // in the order they are sent
  ReplyBody body;
};

// ASCII case-insensitive equality, as header names compare.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace corvane
