/*
 * Runs the service's serving life in a fixed order. It opens the listener, gives its socket to an
 * acceptor, publishes the bound port in the runtime key and reports RUNNING. It then serves
 * through serve_until_stopped until the shutdown trigger completes. From publication on,
 * RuntimeKeyGuard deletes the key on every exit: an error, an exception or the coroutine being
 * dropped. The normal path deletes it explicitly before the core is stopped. OwnerOnlySource
 * adapts OwnerOnlyIncoming to the ConnectionSource interface the server pulls from.
 */
#include "service/peer/run_helper_server.h"

#include <boost/asio/this_coro.hpp>

#include "common/os_error.h"
#include "service/peer/helper_listener.h"
#include "service/peer/owner_only_incoming.h"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Deletes the "Runtime" key when the run leaves, however it leaves, once the key is published.
class RuntimeKeyGuard {
 public:
  explicit RuntimeKeyGuard(RuntimeKeyLocation where) : where_(std::move(where)) {}
  ~RuntimeKeyGuard() { delete_now(); }
  RuntimeKeyGuard(const RuntimeKeyGuard&) = delete;
  RuntimeKeyGuard& operator=(const RuntimeKeyGuard&) = delete;

  // Only the first call deletes; later calls and the destructor do nothing.
  void delete_now() {
    if (armed_) delete_runtime_key(where_);
    armed_ = false;
  }

 private:
  RuntimeKeyLocation where_;
  bool armed_ = true;
};

class OwnerOnlySource : public ConnectionSource {
 public:
  OwnerOnlySource(tcp::acceptor listener, std::string owner_sid, asio::any_io_executor executor)
      : incoming_(std::move(listener), std::move(owner_sid), std::move(executor)) {}
  asio::awaitable<std::optional<tcp::socket>> next() override { return incoming_.next(); }
  void close() override { incoming_.close(); }

 private:
  OwnerOnlyIncoming incoming_;
};

}  // namespace

std::unique_ptr<ConnectionSource> owner_only_connections(tcp::acceptor listener,
                                                         std::string owner_sid,
                                                         asio::any_io_executor executor) {
  return std::make_unique<OwnerOnlySource>(std::move(listener), std::move(owner_sid),
                                           std::move(executor));
}

asio::awaitable<Status> run_helper_server(std::string owner_sid, ShutdownTrigger trigger,
                                          ServiceStatusHandle status, HelperServerSetup setup) {
  auto executor = co_await asio::this_coro::executor;

  auto socket = open_helper_listener(setup.listen_port);
  if (!socket) co_return std::move(socket).error();
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), socket->get(), ec);
  if (ec) {
    co_return Error("bind helper server: " + os_error_text(static_cast<std::uint32_t>(ec.value())));
  }
  // Released only after assign has succeeded, so a failed assign leaves the socket with its owner
  // object.
  socket->release();  // the acceptor owns it now

  // Read back from the bound socket, since a listen_port of 0 lets the system choose it.
  auto port = bound_port(acceptor.native_handle());
  if (!port) co_return std::move(port).error();
  if (Status published = publish_port(setup.runtime_key, *port); !published) {
    co_return published;
  }
  // From here on, every exit of the coroutine deletes the key.
  RuntimeKeyGuard key(setup.runtime_key);

  if (Status reported = status.report(running_report()); !reported) {
    // A failed report leaves no published port behind before the error is returned.
    key.delete_now();
    co_return std::move(reported).error().context("report helper service running");
  }

  HttpServer server(std::move(setup.handler), std::move(setup.server_options));
  {
    std::unique_ptr<ConnectionSource> incoming =
        setup.make_incoming(std::move(acceptor), std::move(owner_sid), setup.connection_executor);
    co_await serve_until_stopped(server, *incoming, trigger.wait(), setup.drain_limit);
  }
  // The port is no longer published by the time the core is asked to stop.
  key.delete_now();
  if (setup.stop_core) setup.stop_core();
  co_return success();
}

}  // namespace corvane
