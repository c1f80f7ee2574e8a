// One HTTP request and its reply, the same for HTTP/1.x and HTTP/2: the request pipeline never
// knows which protocol carried a request.
#pragma once

#include <utility>  // before the coroutine headers of Asio under GCC 12

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane {

struct HeaderField {
  std::string name;   // as received (HTTP/2 delivers lower case); compare without regard to case
  std::string value;  // the raw bytes of the value
};

// The body of a request as a stream that is read at most once, and only when a route asks for it.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads the body to its end. Fails when the connection or the stream fails while reading.
  virtual boost::asio::awaitable<Result<std::string>> read_all() = 0;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the path with its optional "?query", as received
  std::vector<HeaderField> headers;
  std::unique_ptr<RequestBody> body;  // never null

  // The value of the first field named `name` (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpReply {
  unsigned status = 200;
  std::vector<HeaderField> headers;  // in the order they are sent
  std::string body;
};

// What the serving layer calls for every request it has read.
using RequestHandler = std::function<boost::asio::awaitable<HttpReply>(HttpRequest)>;

// ASCII case-insensitive equality, as header names compare.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace corvane
