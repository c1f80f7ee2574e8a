// What the loopback API does with one request: the guard, the four routes, and an error reply for
// every refusal, so that no request stays unanswered.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <functional>
#include <memory>

#include "service/hub/request_params.h"
#include "service/peer/http_exchange.h"
#include "service/windows/blocking_pool.h"

namespace corvane {

// The blocking bodies of "ping", "start" and "stop". Each runs as a task on the blocking pool and
// returns the finished reply of its route.
struct RouteBodies {
  std::function<HttpReply(PingParams)> ping;
  std::function<HttpReply(StartParams)> start;
  std::function<HttpReply(StopParams)> stop;
};

// The reply to `request`. Never fails: refusals and failed body tasks become error replies.
boost::asio::awaitable<HttpReply> handle_helper_request(HttpRequest request, BlockingPool& pool,
                                                        std::shared_ptr<const RouteBodies> bodies);

// The handler the server calls for every request, running `bodies` on `pool`, which must outlive
// it.
RequestHandler make_helper_request_handler(BlockingPool& pool, RouteBodies bodies);

}  // namespace corvane
