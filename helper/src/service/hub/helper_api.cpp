/*
 * Wires the real ping, start and stop bodies into the shared request pipeline, running them on the
 * given blocking pool.
 */
#include "service/hub/helper_api.h"

#include "service/hub/core_supervisor.h"
#include "service/hub/helper_request.h"
#include "service/hub/ping.h"

namespace corvane {

RequestHandler helper_api_handler(BlockingPool& pool) {
  return make_helper_request_handler(pool, RouteBodies{&handle_ping, &handle_start, &handle_stop});
}

}  // namespace corvane
