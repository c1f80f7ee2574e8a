// One accepted connection as the HTTP sessions share it with the server (inside the serving layer
// only).
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/peer/http_exchange.h"
#include "service/peer/http_server.h"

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

// How much a connection that closes after its last reply or GOAWAY goes on reading of what the
// client still sends, within the server's linger time. The bytes are dropped as they come, so the
// byte bound spares only work; it lets a client that sent a body of a few MiB eagerly see its reply
// and the end.
inline constexpr std::uint64_t kLingerBytes = 4 * 1024 * 1024;

// A reply write that has not moved for this long waits on a client that does not read it: only
// then can the connection be ended to make room. Written in pieces of kReplyPiece bytes, so that a
// client that reads a long reply shows it piece by piece.
inline constexpr std::chrono::seconds kReplyStallTime{1};
inline constexpr std::size_t kReplyPiece = 64 * 1024;

// Lives as long as a task of the connection holds it: its end is the drain watcher's release.
// Everything but the constructor, the destructor and what says otherwise runs on `strand`.
struct Connection {
  Connection(boost::asio::ip::tcp::socket s, std::shared_ptr<ServerState> server,
             std::shared_ptr<const RequestHandler> handler);
  ~Connection();

  // Shuts the connection down now (both directions) and closes the socket.
  void close();
  // The graceful stop: marks the connection stopping and lets its session act on it.
  void begin_stop();
  // Ends the connection to make room for another, unless it does not wait on its client (then
  // false). Its place is free once no handler of it runs; the session says goodbye as its
  // protocol does.
  bool end_to_make_room();
  // Whether the helper owes the client nothing it could send now: no handler at work, and no
  // reply on its way out, unless that reply has not moved for kReplyStallTime. Any thread.
  bool waits_on_client(std::chrono::steady_clock::time_point now) const;

  // `n` bytes have come from the client (any thread may read when).
  void note_client_bytes(std::size_t n);
  // How long the connection lingers once all is said.
  std::chrono::milliseconds linger_time() const;
  // A handler begins or ends a stretch of work that does not wait for the client's bytes.
  void begin_work() { working.fetch_add(1); }
  void end_work();
  // A reply write begins or ends; a piece of it has gone out.
  void begin_reply_write() {
    note_reply_moved();
    writing = true;
  }
  void end_reply_write() {
    writing = false;
    note_reply_moved();
  }
  void note_reply_moved() {
    last_reply_move.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                          std::memory_order_relaxed);
  }

  boost::asio::ip::tcp::socket socket;
  // The port of the client's end, where the server's seams for tests want it; else 0.
  std::uint16_t client_port = 0;
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::shared_ptr<ServerState> server;
  std::shared_ptr<const RequestHandler> handler;
  bool stopping = false;
  // Where an HTTP/1.x connection, or one that has not yet shown its protocol, stands for a stop:
  // `busy` with a request, which its session answers before it ends; `awaiting` bytes of its
  // client (those that tell the protocol, a request's head, the rest of a body its handler reads
  // or that the server reads past), a wait the stop ends, so that the connection closes as after a
  // reply; `lingering` after its last reply, which the stop cuts short.
  using Phase = ConnectionPhase;
  Phase phase = Phase::awaiting;
  // Whether a read of the client's bytes is to end before it starts: the connection was ended to
  // make room, or a stop came while it awaits its client.
  bool reads_ended() const { return made_room || (stopping && phase == Phase::awaiting); }
  // Ended to make room: what is left of it no longer counts against the limit.
  bool made_room = false;
  // Set by an HTTP/2 session: what it does on the graceful stop, and when it is ended to make
  // room, instead.
  std::function<void()> on_stop;
  // Returns false, doing nothing, when the session owes the client what it could send now.
  std::function<bool()> on_make_room;
  // Called during a stop when the last of the connection's work ends: what is left may only wait
  // on the client.
  std::function<void()> on_work_ended;
  // The handlers of this connection's requests that are not done yet (HTTP/2: those of streams
  // the client has reset included).
  std::size_t running_handlers = 0;
  // Read by the accept loop, on its own thread, to choose whom to end when it has no room: the
  // connection is at work while one of its handlers runs without waiting for the client, and has
  // gone longest without a byte from its client when this is the smallest.
  std::atomic<int> working{0};
  std::atomic<std::chrono::steady_clock::rep> last_client_bytes;
  std::atomic<bool> writing{false};
  std::atomic<std::chrono::steady_clock::rep> last_reply_move{0};
};

// One of the connection's request handlers, counted from its start to its end, whether its task
// ran or not; at work unless it waits for the client (ClientWait).
class HandlerRun {
 public:
  explicit HandlerRun(std::shared_ptr<Connection> c);
  HandlerRun(HandlerRun&& other) noexcept = default;
  HandlerRun& operator=(HandlerRun&&) = delete;
  ~HandlerRun();
  Connection& connection() const { return *connection_; }

 private:
  std::shared_ptr<Connection> connection_;
};

// While a handler waits for bytes of its client (the rest of its request body), its connection is
// not at work for it: one that waits on its client can be ended to make room.
class ClientWait {
 public:
  explicit ClientWait(Connection& c) : connection_(c) { connection_.end_work(); }
  ~ClientWait() { connection_.begin_work(); }
  ClientWait(const ClientWait&) = delete;
  ClientWait& operator=(const ClientWait&) = delete;

 private:
  Connection& connection_;
};

// The connection's socket as the HTTP/1 parser reads it and its replies are written: a read that
// brings bytes notes when they came, a write that takes bytes notes that the reply moved.
class ClientStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  explicit ClientStream(Connection& c) : connection_(c) {}

  executor_type get_executor() { return connection_.socket.get_executor(); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return noting(
        std::forward<Token>(token),
        [this, buffers](auto handler) {
          connection_.socket.async_read_some(buffers, std::move(handler));
        },
        true);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return noting(
        std::forward<Token>(token),
        [this, buffers](auto handler) {
          connection_.socket.async_write_some(buffers, std::move(handler));
        },
        false);
  }

 private:
  // Starts the socket's operation with a handler that, when bytes moved, notes them on the
  // connection (bytes of the client, or a reply that moved) before it hands the outcome on, on the
  // executor the caller's handler asks for.
  template <typename Token, typename Start>
  auto noting(Token&& token, Start start, bool reading) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, reading](auto handler, Start start) {
          auto executor =
              boost::asio::get_associated_executor(handler, connection_.socket.get_executor());
          // What the cancel of its operations ended stays ended, even where the cancel found none
          // pending (between two pieces of a reply, or two reads of a head): every operation once
          // it was ended to make room, and a read once a stop came while it awaits its client.
          if (reading ? connection_.reads_ended() : connection_.made_room) {
            boost::asio::post(executor, [h = std::move(handler)]() mutable {
              std::move(h)(boost::asio::error::operation_aborted, std::size_t{0});
            });
            return;
          }
          start(boost::asio::bind_executor(
              executor, [this, reading, h = std::move(handler)](boost::system::error_code ec,
                                                                std::size_t n) mutable {
                if (n != 0 && reading) connection_.note_client_bytes(n);
                if (n != 0 && !reading) connection_.note_reply_moved();
                std::move(h)(ec, n);
              }));
        },
        token, std::move(start));
  }

  Connection& connection_;
};

// Closes a connection whose last reply is out, whatever ends it: the reply, the client, a stop or
// making room. Closing a socket with bytes unread sends a reset, and a reset throws away the
// reply's tail still on its way out (and makes the client's system throw away what it has
// received and not yet read). So the sending side is shut down first, which tells the client the
// reply is whole, and what the client still sends (a request behind the reply, say) is read and
// dropped until it ends its side, for at most its linger time and kLingerBytes. A stop that comes
// while it waits ends that wait.
boost::asio::awaitable<void> close_after_reply(const std::shared_ptr<Connection>& connection);

boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date_now();

}  // namespace corvane::http_detail
