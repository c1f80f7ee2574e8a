// The whole serving life of the service: listener, port publication, RUNNING, serving, drain.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "service/peer/http_exchange.h"
#include "service/peer/http_server.h"
#include "service/peer/runtime_key.h"
#include "service/windows/service_status.h"
#include "service/windows/shutdown_trigger.h"

namespace corvane {

// How long the drain waits for open connections before it closes them: the wait hint that the
// STOP_PENDING report announces.
inline constexpr std::chrono::milliseconds kDrainLimit{10000};

// What the serving run is assembled from besides its three inputs.
struct HelperServerSetup {
  // The worker threads that serve the connections.
  boost::asio::any_io_executor connection_executor;
  // Called for every request of every connection.
  RequestHandler handler;
  // The stream of accepted connections built over the listener: the owner-only stream in the
  // service.
  std::function<std::unique_ptr<ConnectionSource>(boost::asio::ip::tcp::acceptor listener,
                                                  std::string owner_sid,
                                                  boost::asio::any_io_executor connection_executor)>
      make_incoming;
  // The last step of the shutdown, after the key is gone: stopping the managed core.
  std::function<void()> stop_core;

  std::uint16_t listen_port = 0;  // 0: the system chooses
  RuntimeKeyLocation runtime_key;
  std::chrono::milliseconds drain_limit = kDrainLimit;
  // The linger of the connections, and for tests the seams of the server.
  HttpServerOptions server_options;
};

// The owner-only stream of accepted connections, as the service serves from it.
std::unique_ptr<ConnectionSource> owner_only_connections(
    boost::asio::ip::tcp::acceptor listener, std::string owner_sid,
    boost::asio::any_io_executor connection_executor);

// Binds, publishes the port, reports RUNNING and serves until the shutdown trigger completes;
// then drains, deletes the key and stops the core. Await it on the service thread's executor.
// Dropped while serving, it deletes the key.
boost::asio::awaitable<Status> run_helper_server(std::string owner_sid, ShutdownTrigger trigger,
                                                 ServiceStatusHandle status,
                                                 HelperServerSetup setup);

}  // namespace corvane
