#include "service/windows/service_main.h"

#include "cli/owner_sid.h"
#include "service/hub/core_supervisor.h"
#include "service/hub/helper_api.h"
#include "service/peer/run_helper_server.h"
#include "service/windows/service_host.h"

namespace corvane {
namespace {

// The request pipeline of the loopback API, with its blocking bodies on the run time's pool.
RequestHandler helper_request_handler(BlockingPool& pool) { return helper_api_handler(pool); }

boost::asio::awaitable<Status> serve(std::string owner_sid, ShutdownTrigger trigger,
                                     ServiceStatusHandle status, AsyncRuntime& runtime) {
  HelperServerSetup setup;
  setup.connection_executor = runtime.worker_executor();
  setup.handler = helper_request_handler(runtime.blocking_pool());
  setup.make_incoming = &owner_only_connections;
  setup.stop_core = &stop_managed_core_on_shutdown;
  return run_helper_server(std::move(owner_sid), std::move(trigger), status, std::move(setup));
}

}  // namespace

void WINAPI service_main(DWORD, LPWSTR*) {
  // The start parameters are ignored: the owner comes only from the command line.
  ServiceHostCalls calls;
  calls.run = &serve;
  (void)run_service_host(OwnerSid::get(), calls);
}

}  // namespace corvane
