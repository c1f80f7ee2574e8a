// The HTTP server of the loopback API: HTTP/1.x and, on the connection preface, HTTP/2 over the
// same connections, every request handed to one request handler, and the graceful drain at stop.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "service/peer/http_exchange.h"

namespace corvane {

// Where a server takes its connections from.
class ConnectionSource {
 public:
  virtual ~ConnectionSource() = default;
  // The next connection, or nullopt once the source is closed.
  virtual boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> next() = 0;
  // Stops accepting; a pending next() comes back with nullopt.
  virtual void close() = 0;
};

namespace http_detail {
struct ServerState;
}

// The most connections the server serves at once. Any process of the owner can open connections,
// and no time limit ends one, so what one connection may hold is bounded only once their number
// is. While fewer are open, nothing is ever closed for waiting, however long. At the limit, the
// next connection is taken (after its check) while one of the open connections waits on its client
// (it is idle, its request or body is not yet complete, or its client does not read its reply),
// and the one that has gone longest without a byte from its client is ended to make room: HTTP/1.x
// closes as after a reply, HTTP/2 says GOAWAY. A connection whose handler is at work is never
// ended; while all are, the next connection waits in the listen backlog (128), unread and not yet
// checked, until one of them is done; beyond the backlog the system refuses or delays new
// attempts. This is how a server with no timeouts keeps clients that have stopped from holding
// the places that others need.
//
// The figure for the whole service follows from it. What one connection holds at most, its
// requests' handlers included (a connection counts until they are done, after its client has gone):
// - HTTP/1.x: one request at a time; a head at its 8 KiB limit of tiny fields is about 290 KiB once
//   parsed (Beast's field list and the request's copy), the read buffer at most 72 KiB, the reply
//   a few hundred bytes (the text of a "logs" reply is the helper log's, counted with it):
//   about 0.4 MiB.
// - HTTP/2: the unread request bodies within the 1 MiB connection window, about 2 MiB of memory as
//   the body strings grow, plus the session, its 16 KiB read and 64 KiB write batches and up to 100
//   streams with their small replies: about 2.2 MiB. The header lists of its requests come out of
//   the server's header budget (64 MiB for all connections), not out of this.
// So 32 x 2.2 MiB + 64 MiB of header lists = about 135 MiB for the serving layer, whatever the
// owner's processes send. A connection ended to make room frees its place at once but lingers for
// up to 2 seconds more, holding little (its read buffer or session, no request and no body): as
// many as there are places may linger, so they add a few MiB at most. (bench/serving.sh: 1,000
// connections attempted at once, 32 served, grow the process by about 25 MiB over HTTP/1 and 75 MiB
// over HTTP/2.) The desktop app uses a handful.
inline constexpr std::size_t kMaxOpenConnections = 32;

// How long a connection that closes after its last reply or GOAWAY goes on reading and dropping
// what its client still sends, unless the client ends its side first.
inline constexpr std::chrono::milliseconds kLingerTime{2000};

// Where a connection stands for a stop: `busy` with a request, which it answers before it ends;
// `awaiting` bytes of its client, a wait the stop ends, so that the connection closes as after a
// reply; `lingering` after its last reply, which the stop cuts short. (An HTTP/2 connection is
// `busy` throughout: its session sorts its streams out itself.)
enum class ConnectionPhase { busy, awaiting, lingering };

// What a server is built with besides its request handler.
struct HttpServerOptions {
  std::chrono::milliseconds linger_time = kLingerTime;
  // For tests, each connection named by the port of its client's end:
  // - called on the accept loop when a connection has been chosen to end to make room, before
  //   that connection is asked (on its own strand, where it looks again whether it waits on its
  //   client);
  std::function<void(std::uint16_t client_port)> room_chosen;
  // - called with 0 once the server has taken the connection (a stop from then on comes to it),
  //   then on its strand each time a read has taken `bytes` from its client, which the connection
  //   acts on before anything else that is posted to it (a stop, say);
  std::function<void(std::uint16_t client_port, std::size_t bytes)> bytes_taken;
  // - called on its strand with what the stop finds the connection to be, before it acts on it;
  std::function<void(std::uint16_t client_port, ConnectionPhase phase)> stop_found;
  // - called once the connection has ended and given back its place, on the thread that let go
  //   of it last.
  std::function<void(std::uint16_t client_port)> gone;
};

class HttpServer {
 public:
  explicit HttpServer(RequestHandler handler, HttpServerOptions options = {});
  // Connection tasks still running are left to run out.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves `socket` in a task of its own on the socket's executor.
  void serve(boost::asio::ip::tcp::socket socket);

  // Asks every open connection to finish: HTTP/1.x closes as after a reply, at once when no
  // request is in progress, else once its reply is out (one that lingers after its last reply
  // closes now); HTTP/2 sends GOAWAY and finishes its open streams.
  void shutdown();
  // Closes every connection that is still open.
  void close_all();
  std::size_t open_connections() const;

  // True while fewer than kMaxOpenConnections connections hold a place. Otherwise `wake` is kept
  // and called once, on the thread where it happens, when a connection ends or frees its place or
  // one that was at work begins to wait on its client; a later call replaces it.
  bool has_room(std::function<void()> wake);
  // time_point::min() when an open connection waits on its client, so that room can be made;
  // otherwise `wake` is kept as by has_room, and the answer is when to look again: when a reply on
  // its way out would count as stalled, or time_point::max().
  std::chrono::steady_clock::time_point can_make_room(std::function<void()> wake);
  // Asks the open connection that waits on its client and has gone longest without a byte from
  // it to end; its place is freed once no handler of it runs. Does nothing while an earlier one
  // is on its way out, or when no connection waits on its client. The wake kept by has_room is
  // called when the place is free, or when the one asked took up work meanwhile. The answer is
  // as by can_make_room, when to look again if nobody could be asked.
  std::chrono::steady_clock::time_point make_room();

  // Waits on the caller's executor until no connection is left or `limit` has passed; true when
  // every connection has ended.
  boost::asio::awaitable<bool> wait_until_drained(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<http_detail::ServerState> state_;
};

// Serves the connections of `source` until `stop` completes; then the drain: the open connections
// are asked to finish, the source is closed, and the open connections are waited for, at most
// `drain_limit`, after which what is left is closed. Await it on a single-threaded executor.
boost::asio::awaitable<void> serve_until_stopped(HttpServer& server, ConnectionSource& source,
                                                 boost::asio::awaitable<void> stop,
                                                 std::chrono::milliseconds drain_limit);

}  // namespace corvane
