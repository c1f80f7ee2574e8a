// One HTTP request with its body reader, and the handler the serving layer calls for it: the
// request pipeline never knows which protocol carried a request.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "service/peer/http_message.h"

namespace corvane {

// The body of a request as a stream that is read at most once, and only when a route asks for it.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads the body to its end. Fails when the connection or the stream fails while reading.
  virtual boost::asio::awaitable<Result<std::string>> read_all() = 0;
};

struct HttpRequest : HttpRequestHead {
  std::unique_ptr<RequestBody> body;  // never null
};

// What the serving layer calls for every request it has read.
using RequestHandler = std::function<boost::asio::awaitable<HttpReply>(HttpRequest)>;

}  // namespace corvane
