// The loopback API as the service serves it: the request pipeline with the real bodies of
// "ping", "start" and "stop".
#pragma once

#include "service/peer/http_exchange.h"
#include "service/windows/blocking_pool.h"

namespace corvane {

// The handler for the server, running the bodies on `pool`, which must outlive it.
RequestHandler helper_api_handler(BlockingPool& pool);

}  // namespace corvane
