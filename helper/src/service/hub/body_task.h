// Runs the blocking body of a route on the blocking pool and waits for it without holding up the
// network thread that serves the request.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <functional>

#include "common/error.h"
#include "service/peer/http_exchange.h"
#include "service/windows/blocking_pool.h"

namespace corvane {

// The reply of `body`, or, when the task ended abnormally, an Error whose message tells how:
// "task N panicked", "task N panicked with message \"...\"" or "task N was cancelled", N being the
// pool's identifier of the task. Once started, the task runs to its end even when nobody waits.
boost::asio::awaitable<Result<HttpReply>> run_body_task(BlockingPool& pool,
                                                        std::function<HttpReply()> body);

}  // namespace corvane
