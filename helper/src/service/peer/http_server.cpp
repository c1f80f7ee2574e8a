// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include "service/peer/http_server.h"

#include <windows.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "service/peer/http_connection.h"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace http_detail {

struct ServerState {
  explicit ServerState(RequestHandler h)
      : handler(std::make_shared<const RequestHandler>(std::move(h))) {}

  std::shared_ptr<const RequestHandler> handler;
  mutable std::mutex lock;
  std::vector<std::pair<Connection*, std::weak_ptr<Connection>>> live;
  std::function<void()> on_drained;  // called, under no lock, when the last connection ends
  // Called once, under no lock, when a connection ends while the accept loop waits for room.
  std::function<void()> on_room;

  void add(const std::shared_ptr<Connection>& c) {
    std::lock_guard guard(lock);
    live.emplace_back(c.get(), c);
  }

  void remove(Connection* c) {
    std::function<void()> drained;
    std::function<void()> room;
    {
      std::lock_guard guard(lock);
      for (auto it = live.begin(); it != live.end(); ++it) {
        if (it->first == c) {
          live.erase(it);
          break;
        }
      }
      if (live.empty()) drained = on_drained;
      if (live.size() < kMaxOpenConnections) room = std::exchange(on_room, nullptr);
    }
    if (room) room();
    if (drained) drained();
  }

  std::vector<std::shared_ptr<Connection>> snapshot() const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard guard(lock);
    for (const auto& entry : live) {
      if (auto c = entry.second.lock()) out.push_back(std::move(c));
    }
    return out;
  }
};

Connection::Connection(tcp::socket s, std::shared_ptr<ServerState> server_state,
                       std::shared_ptr<const RequestHandler> h)
    : socket(std::move(s)),
      strand(asio::make_strand(socket.get_executor())),
      server(std::move(server_state)),
      handler(std::move(h)) {}

Connection::~Connection() {
  boost::system::error_code ignored;
  socket.close(ignored);
  server->remove(this);
}

void Connection::close() {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void Connection::begin_stop() {
  stopping = true;
  if (on_stop) {
    on_stop();
  } else if (idle) {
    close();
  }
}

std::string http_date_now() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME t{};
  GetSystemTime(&t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[t.wDayOfWeek % 7],
                t.wDay, kMonths[(t.wMonth + 11) % 12], t.wYear, t.wHour, t.wMinute, t.wSecond);
  return text;
}

namespace {

constexpr char kHttp2Preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHttp2PrefaceSize = sizeof kHttp2Preface - 1;

// Reads until the first bytes tell the protocol: the whole HTTP/2 connection preface, or a byte
// that differs from it.
asio::awaitable<void> run_connection(std::shared_ptr<Connection> connection) {
  try {
    boost::beast::flat_buffer buffer(kReadBufferLimit);
    for (;;) {
      const auto* data = static_cast<const char*>(buffer.data().data());
      const std::size_t size = buffer.size();
      const std::size_t compared = size < kHttp2PrefaceSize ? size : kHttp2PrefaceSize;
      if (std::memcmp(data, kHttp2Preface, compared) != 0) {
        co_await serve_http1(connection, std::move(buffer));
        co_return;
      }
      if (size >= kHttp2PrefaceSize) {
        co_await serve_http2(connection, std::move(buffer));
        co_return;
      }
      if (connection->stopping && size == 0) co_return;
      boost::system::error_code ec;
      const std::size_t n = co_await connection->socket.async_read_some(
          buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      buffer.commit(n);
      connection->idle = false;
    }
  } catch (...) {
    // A fault in one connection ends that connection only.
  }
  connection->close();
}

// Pulls connections from the source while the server has room for them. At the limit the next
// connection is not taken: it waits in the listen backlog, unread and not yet checked, until a
// connection ends (`room` is woken) or the stop comes (`room` is woken too, and `stopping` set).
asio::awaitable<void> accept_connections(HttpServer* server, ConnectionSource* source,
                                         std::shared_ptr<bool> stopping,
                                         std::shared_ptr<asio::steady_timer> room,
                                         std::shared_ptr<asio::steady_timer> done) {
  try {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      for (;;) {
        if (*stopping) break;
        room->expires_at(asio::steady_timer::time_point::max());
        std::weak_ptr<asio::steady_timer> weak = room;
        const bool has_room = server->has_room([weak, executor] {
          asio::post(executor, [weak] {
            if (auto t = weak.lock()) t->expires_at(asio::steady_timer::time_point::min());
          });
        });
        if (has_room) break;
        boost::system::error_code ignored;
        co_await room->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      if (*stopping) break;
      auto socket = co_await source->next();
      if (!socket || *stopping) break;
      server->serve(std::move(*socket));
    }
  } catch (...) {
  }
  done->expires_at(asio::steady_timer::time_point::min());
}

}  // namespace
}  // namespace http_detail

HttpServer::HttpServer(RequestHandler handler)
    : state_(std::make_shared<http_detail::ServerState>(std::move(handler))) {}

HttpServer::~HttpServer() {
  std::lock_guard guard(state_->lock);
  state_->on_drained = nullptr;
  state_->on_room = nullptr;
}

void HttpServer::serve(tcp::socket socket) {
  auto connection =
      std::make_shared<http_detail::Connection>(std::move(socket), state_, state_->handler);
  state_->add(connection);
  auto strand = connection->strand;
  asio::co_spawn(strand, http_detail::run_connection(std::move(connection)), asio::detached);
}

void HttpServer::shutdown() {
  for (auto& c : state_->snapshot()) {
    asio::post(c->strand, [c] { c->begin_stop(); });
  }
}

void HttpServer::close_all() {
  for (auto& c : state_->snapshot()) {
    asio::post(c->strand, [c] { c->close(); });
  }
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard guard(state_->lock);
  return state_->live.size();
}

bool HttpServer::has_room(std::function<void()> wake) {
  std::lock_guard guard(state_->lock);
  if (state_->live.size() < kMaxOpenConnections) {
    state_->on_room = nullptr;
    return true;
  }
  state_->on_room = std::move(wake);
  return false;
}

asio::awaitable<bool> HttpServer::wait_until_drained(std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  timer->expires_after(limit);
  auto drained = std::make_shared<bool>(false);
  {
    std::lock_guard guard(state_->lock);
    if (state_->live.empty()) co_return true;
    std::weak_ptr<asio::steady_timer> weak = timer;
    state_->on_drained = [weak, drained, executor] {
      asio::post(executor, [weak, drained] {
        *drained = true;
        if (auto t = weak.lock()) t->cancel();
      });
    };
  }
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  {
    std::lock_guard guard(state_->lock);
    state_->on_drained = nullptr;
    co_return *drained || state_->live.empty();
  }
}

asio::awaitable<void> serve_until_stopped(HttpServer& server, ConnectionSource& source,
                                          asio::awaitable<void> stop,
                                          std::chrono::milliseconds drain_limit) {
  auto executor = co_await asio::this_coro::executor;
  auto stopping = std::make_shared<bool>(false);
  auto room = std::make_shared<asio::steady_timer>(executor);
  auto accept_done = std::make_shared<asio::steady_timer>(executor);
  accept_done->expires_at(asio::steady_timer::time_point::max());
  asio::co_spawn(executor,
                 http_detail::accept_connections(&server, &source, stopping, room, accept_done),
                 asio::detached);

  co_await std::move(stop);

  *stopping = true;
  room->expires_at(asio::steady_timer::time_point::min());  // a wait for room ends at once
  server.shutdown();
  source.close();  // the listener closes: new connection attempts are refused from here on
  boost::system::error_code ignored;
  if (accept_done->expiry() != asio::steady_timer::time_point::min()) {
    co_await accept_done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (!co_await server.wait_until_drained(drain_limit)) {
    // A client that keeps a request unfinished must not hold the service in its stop forever.
    server.close_all();
  }
}

}  // namespace corvane
