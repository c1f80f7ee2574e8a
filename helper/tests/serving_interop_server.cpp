// The serving layer as a program of its own, with the test handler and the test peer check, for
// HTTP clients outside Wine. Prints its port on the first line of standard output and serves until
// a request for "/quit" arrives; then it drains and exits 0.
#include <cstdio>

#include "serving_test_support.h"

using namespace corvane;
using namespace corvane::testing;

namespace {
ShutdownSender* g_stop = nullptr;
std::mutex g_stop_lock;

asio::awaitable<HttpReply> interop_handler(HttpRequest request) {
  if (request.target == "/quit") {
    std::lock_guard guard(g_stop_lock);
    if (g_stop) g_stop->send(true), g_stop->release();
    co_return HttpReply{200, {}, "bye"};
  }
  co_return co_await test_handler(std::move(request));
}
}  // namespace

int wmain() {
  const RuntimeKeyLocation key = test_runtime_key(L"interop");
  auto runtime = AsyncRuntime::build();
  if (!runtime) return 1;
  ShutdownChannel channel = make_shutdown_signal(false);
  g_stop = &channel.sender;
  HelperServerSetup setup;
  setup.connection_executor = (*runtime)->worker_executor();
  setup.handler = &interop_handler;
  setup.make_incoming = [](tcp::acceptor listener, std::string, asio::any_io_executor ex) {
    return std::make_unique<TestIncoming>(std::move(listener), ex, &loopback_peer);
  };
  setup.runtime_key = key;
  const ServiceStatusHandle status(reinterpret_cast<SERVICE_STATUS_HANDLE>(1),
                                   [](SERVICE_STATUS_HANDLE, LPSERVICE_STATUS s) -> BOOL {
                                     if (s->dwCurrentState == SERVICE_RUNNING) {
                                       const auto port = read_port(test_runtime_key(L"interop"));
                                       std::printf("%lu\n", port ? *port : 0ul);
                                       std::fflush(stdout);
                                     }
                                     return TRUE;
                                   });
  const Status outcome = (*runtime)->block_on([&](asio::any_io_executor) {
    return run_helper_server("S-1-5-21-1-2-3-1001",
                             ShutdownTrigger(std::move(channel.receiver), status), status,
                             std::move(setup));
  });
  {
    std::lock_guard guard(g_stop_lock);
    g_stop = nullptr;
  }
  runtime->reset();
  return outcome ? 0 : 1;
}
