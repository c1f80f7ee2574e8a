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
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/peer/http_exchange.h"

namespace corvane::http_detail {

struct ServerState;

// The most of a request head an HTTP/1.x connection reads (Beast's own limit for request heads).
inline constexpr std::uint32_t kHttp1HeadLimit = 8 * 1024;
// How many bytes of a body the handler left unread the server reads past, framing included, so
// that the connection can carry the next request. A longer body ends the connection after the
// reply.
inline constexpr std::uint64_t kHttp1ReadPastLimit = 64 * 1024;
// The most a connection's read buffer holds: a head at its limit and one read of what follows.
// Whatever line a client sends that never ends (a chunk extension, a trailer field) stops there.
inline constexpr std::size_t kReadBufferLimit = kHttp1HeadLimit + kHttp1ReadPastLimit;

// How long and how much a connection that closes after its last reply or GOAWAY goes on reading
// what the client still sends. The bytes are dropped as they come, so the byte bound spares only
// work; it lets a client that sent a body of a few MiB eagerly see its reply and the end.
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr std::uint64_t kLingerBytes = 4 * 1024 * 1024;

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
  // No request waits for its reply (the connection waits for the first byte of a request, or is
  // reading past a body or closing after a reply): a stop closes the connection at once.
  bool idle = true;
  // Set by an HTTP/2 session: what it does on the graceful stop instead.
  std::function<void()> on_stop;
  // HTTP/2: the handlers of this connection's requests that are not done yet, those of streams
  // the client has reset included.
  std::size_t running_handlers = 0;
};

boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date_now();

}  // namespace corvane::http_detail
