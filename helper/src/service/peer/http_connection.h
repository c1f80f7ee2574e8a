// One accepted connection as the HTTP sessions share it with the server (inside the serving layer
// only).
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "service/peer/http_exchange.h"

namespace corvane::http_detail {

struct ServerState;

// Lives as long as a task of the connection holds it: its end is the drain watcher's release.
// Everything but the constructor and destructor runs on `strand`.
struct Connection {
  Connection(boost::asio::ip::tcp::socket s, std::shared_ptr<ServerState> server,
             std::shared_ptr<const RequestHandler> handler);
  ~Connection();

  // Shuts the connection down now (both directions) and closes the socket.
  void close();
  // The graceful stop: marks the connection stopping and lets its session act on it.
  void begin_stop();

  boost::asio::ip::tcp::socket socket;
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::shared_ptr<ServerState> server;
  std::shared_ptr<const RequestHandler> handler;
  bool stopping = false;
  // Waiting for the first byte of a request: a stop closes the connection at once.
  bool idle = true;
  // Set by an HTTP/2 session: what it does on the graceful stop instead.
  std::function<void()> on_stop;
};

boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date_now();

}  // namespace corvane::http_detail
