// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include "service/peer/http_server.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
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
  ServerState(RequestHandler h, HttpServerOptions o)
      : handler(std::make_shared<const RequestHandler>(std::move(h))), options(std::move(o)) {}

  struct Entry {
    Connection* connection;
    std::weak_ptr<Connection> weak;
    bool holds_place = true;  // counts against kMaxOpenConnections
    bool chosen = false;      // asked to end to make room
    bool lingering = false;   // asked to end, and its socket is not closed yet
  };

  std::shared_ptr<const RequestHandler> handler;
  const HttpServerOptions options;
  mutable std::mutex lock;
  std::vector<Entry> live;
  std::size_t places = 0;            // entries that hold a place
  std::size_t lingering = 0;         // entries that linger
  std::function<void()> on_drained;  // called, under no lock, when the last connection ends
  // Called once, under no lock, when the accept loop waits for room and something changes: a
  // connection ends or frees its place, or one that was at work begins to wait on its client.
  std::function<void()> on_change;
  // Whether on_change is set: read without the lock where a connection's work ends, on every
  // request, so that the request path takes the lock only while the accept loop waits.
  std::atomic<bool> watching{false};

  void add(const std::shared_ptr<Connection>& c) {
    std::lock_guard guard(lock);
    live.push_back({c.get(), c});
    ++places;
  }

  // The connection has ended (`gone`) or only freed its place.
  void release(Connection* c, bool gone) {
    std::function<void()> drained;
    std::function<void()> change;
    {
      std::lock_guard guard(lock);
      for (auto it = live.begin(); it != live.end(); ++it) {
        if (it->connection != c) continue;
        if (it->holds_place) --places;
        it->holds_place = false;
        if (gone) {
          stop_lingering(*it);
          live.erase(it);
        }
        break;
      }
      if (live.empty()) drained = on_drained;
      change = take_change();
    }
    if (change) change();
    if (drained) drained();
  }

  // A connection asked to end has closed its socket (or will not end after all). Under the lock.
  void stop_lingering(Entry& e) {
    if (!e.lingering) return;
    e.lingering = false;
    --lingering;
  }

  void closed(Connection* c) {
    std::function<void()> change;
    {
      std::lock_guard guard(lock);
      for (auto& e : live) {
        if (e.connection == c) stop_lingering(e);
      }
      change = take_change();
    }
    if (change) change();
  }

  void notify_change() {
    std::function<void()> change;
    {
      std::lock_guard guard(lock);
      change = take_change();
    }
    if (change) change();
  }

  std::function<void()> take_change() {
    watching = false;
    return std::exchange(on_change, nullptr);
  }

  void watch(std::function<void()> wake) {
    on_change = std::move(wake);
    watching = true;
  }

  std::vector<std::shared_ptr<Connection>> snapshot() const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard guard(lock);
    for (const auto& entry : live) {
      if (auto c = entry.weak.lock()) out.push_back(std::move(c));
    }
    return out;
  }
};

Connection::Connection(tcp::socket s, std::shared_ptr<ServerState> server_state,
                       std::shared_ptr<const RequestHandler> h)
    : socket(std::move(s)),
      strand(asio::make_strand(socket.get_executor())),
      server(std::move(server_state)),
      handler(std::move(h)),
      last_client_bytes(std::chrono::steady_clock::now().time_since_epoch().count()) {
  const HttpServerOptions& o = server->options;
  if (o.room_chosen || o.bytes_taken || o.stop_found || o.gone) {
    boost::system::error_code ignored;
    client_port = socket.remote_endpoint(ignored).port();
  }
}

Connection::~Connection() {
  boost::system::error_code ignored;
  socket.close(ignored);
  server->release(this, true);
  if (server->options.gone) server->options.gone(client_port);
}

void Connection::close() {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  // What is left of it (a write that Wine leaves pending, say) no longer counts as lingering.
  if (made_room) server->closed(this);
}

void Connection::note_client_bytes(std::size_t n) {
  last_client_bytes.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                          std::memory_order_relaxed);
  if (server->options.bytes_taken) server->options.bytes_taken(client_port, n);
}

std::chrono::milliseconds Connection::linger_time() const { return server->options.linger_time; }

void Connection::begin_stop() {
  if (server->options.stop_found) server->options.stop_found(client_port, phase);
  stopping = true;
  if (on_stop) {
    on_stop();
  } else if (phase == Phase::lingering) {
    close();
  } else if (phase == Phase::awaiting) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
  }
}

void Connection::end_work() {
  if (working.fetch_sub(1) != 1) return;
  // The accept loop, when it waits for room, learns of a connection that can make it.
  if (server->watching) server->notify_change();
  if (stopping && on_work_ended) on_work_ended();
}

bool Connection::waits_on_client(std::chrono::steady_clock::time_point now) const {
  if (working > 0) return false;
  if (!writing) return true;
  const std::chrono::steady_clock::time_point moved{
      std::chrono::steady_clock::duration(last_reply_move.load(std::memory_order_relaxed))};
  return now - moved >= kReplyStallTime;
}

bool Connection::end_to_make_room() {
  if (stopping || made_room || !waits_on_client(std::chrono::steady_clock::now())) return false;
  if (on_make_room) {
    if (!on_make_room()) return false;
  } else {
    // HTTP/1.x, or a connection that has not yet shown its protocol: every wait on the socket ends
    // at once, and the session closes as after a reply; a handler that waits for its body gets
    // the failure it gets when the client goes.
    boost::system::error_code ignored;
    socket.cancel(ignored);
  }
  made_room = true;
  if (running_handlers == 0) server->release(this, false);
  return true;
}

HandlerRun::HandlerRun(std::shared_ptr<Connection> c) : connection_(std::move(c)) {
  ++connection_->running_handlers;
  connection_->begin_work();
}

HandlerRun::~HandlerRun() {
  if (!connection_) return;
  connection_->end_work();
  if (--connection_->running_handlers == 0 && connection_->made_room) {
    connection_->server->release(connection_.get(), false);
  }
}

asio::awaitable<void> close_after_reply(const std::shared_ptr<Connection>& connection) {
  Connection& c = *connection;
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    c.phase = Connection::Phase::lingering;
    asio::steady_timer limit(c.strand);
    limit.expires_after(c.linger_time());
    limit.async_wait([connection](boost::system::error_code e) {
      if (!e) connection->close();
    });
    std::array<char, 8192> scratch;
    std::uint64_t dropped = 0;
    while (!ec && dropped <= kLingerBytes) {
      dropped += co_await c.socket.async_read_some(asio::buffer(scratch),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    limit.cancel();
  }
  c.close();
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
// that differs from it. Until then the connection awaits its client: a stop, or the end that makes
// room for another, closes it as after a reply.
asio::awaitable<void> run_connection(std::shared_ptr<Connection> connection) {
  bool linger = true;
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
      if (connection->stopping) break;
      boost::system::error_code ec;
      const std::size_t n = co_await connection->socket.async_read_some(
          buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || connection->made_room) break;
      connection->note_client_bytes(n);
      buffer.commit(n);
    }
  } catch (...) {
    // A fault in one connection ends that connection only.
    linger = false;
  }
  if (linger) {
    try {
      co_await close_after_reply(connection);
    } catch (...) {
    }
  }
  connection->close();
}

// Pulls connections from the source while the server has room for them. At the limit, while an
// open connection waits on its client, the next connection is taken (once it has passed the
// source's check) and the one that has gone longest without a byte from its client is ended to
// make room for it. While every open connection is at work the next one is not taken: it waits in
// the listen backlog, unread and not yet checked, until a connection ends or begins to wait
// (`room` is woken) or the stop comes (`room` is woken too, and `stopping` set).
asio::awaitable<void> accept_connections(HttpServer* server, ConnectionSource* source,
                                         std::shared_ptr<bool> stopping,
                                         std::shared_ptr<asio::steady_timer> room,
                                         std::shared_ptr<asio::steady_timer> done) {
  try {
    auto executor = co_await asio::this_coro::executor;
    std::weak_ptr<asio::steady_timer> weak = room;
    auto wake = [weak, executor] {
      asio::post(executor, [weak] {
        if (auto t = weak.lock()) t->expires_at(asio::steady_timer::time_point::min());
      });
    };
    boost::system::error_code ignored;
    for (;;) {
      while (!*stopping) {
        room->expires_at(asio::steady_timer::time_point::max());
        if (server->has_room(wake)) break;
        const auto again = server->can_make_room(wake);
        if (again == asio::steady_timer::time_point::min()) break;
        room->expires_at(again);
        co_await room->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      if (*stopping) break;
      auto socket = co_await source->next();
      if (!socket || *stopping) break;
      while (!*stopping) {
        room->expires_at(asio::steady_timer::time_point::max());
        if (server->has_room(wake)) break;
        room->expires_at(server->make_room());
        co_await room->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      if (*stopping) break;
      server->serve(std::move(*socket));
    }
  } catch (...) {
  }
  done->expires_at(asio::steady_timer::time_point::min());
}

}  // namespace
}  // namespace http_detail

HttpServer::HttpServer(RequestHandler handler, HttpServerOptions options)
    : state_(std::make_shared<http_detail::ServerState>(std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
  std::lock_guard guard(state_->lock);
  state_->on_drained = nullptr;
  state_->take_change();
}

void HttpServer::serve(tcp::socket socket) {
  auto connection =
      std::make_shared<http_detail::Connection>(std::move(socket), state_, state_->handler);
  state_->add(connection);
  if (state_->options.bytes_taken) state_->options.bytes_taken(connection->client_port, 0);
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
  return state_->places;
}

bool HttpServer::has_room(std::function<void()> wake) {
  std::lock_guard guard(state_->lock);
  if (state_->places < kMaxOpenConnections) {
    state_->take_change();
    return true;
  }
  state_->watch(std::move(wake));
  return false;
}

namespace {

using Clock = std::chrono::steady_clock;

// Among the connections that hold a place and have not been asked to make room yet: the one that
// waits on its client and has gone longest without a byte from it, or null; and when to look
// again if none waits now but a reply is on its way out (it may yet stall), else max(). Under the
// server's lock.
std::pair<http_detail::ServerState::Entry*, Clock::time_point> longest_waiting(
    http_detail::ServerState& state) {
  const auto now = Clock::now();
  http_detail::ServerState::Entry* longest = nullptr;
  auto again = Clock::time_point::max();
  for (auto& e : state.live) {
    if (!e.holds_place || e.chosen) continue;
    const http_detail::Connection& c = *e.connection;
    if (!c.waits_on_client(now)) {
      if (c.working == 0 && c.writing) {
        const Clock::time_point moved{
            Clock::duration(c.last_reply_move.load(std::memory_order_relaxed))};
        again = std::min(again, moved + http_detail::kReplyStallTime);
      }
      continue;
    }
    if (!longest || c.last_client_bytes.load(std::memory_order_relaxed) <
                        longest->connection->last_client_bytes.load(std::memory_order_relaxed)) {
      longest = &e;
    }
  }
  return {longest, again};
}

}  // namespace

Clock::time_point HttpServer::can_make_room(std::function<void()> wake) {
  std::lock_guard guard(state_->lock);
  // Watching first: a connection whose work ends after the look below wakes the caller.
  state_->watch(std::move(wake));
  const auto [longest, again] = longest_waiting(*state_);
  if (!longest) return again;
  state_->take_change();
  return Clock::time_point::min();
}

Clock::time_point HttpServer::make_room() {
  std::shared_ptr<http_detail::Connection> chosen;
  {
    std::lock_guard guard(state_->lock);
    // The connections ended to make room still hold a little until they close, after their linger
    // of at most 2 seconds: as many as there are places may linger, and a new one waits for them.
    if (state_->lingering >= kMaxOpenConnections) return Clock::time_point::max();
    for (const auto& e : state_->live) {
      // One at a time: the one asked is still on its way out.
      if (e.holds_place && e.chosen) return Clock::time_point::max();
    }
    const auto [longest, again] = longest_waiting(*state_);
    if (!longest) return again;
    chosen = longest->weak.lock();
    if (!chosen) return Clock::time_point::max();  // it is ending by itself
    longest->chosen = true;
    longest->lingering = true;
    ++state_->lingering;
  }
  if (state_->options.room_chosen) state_->options.room_chosen(chosen->client_port);
  auto state = state_;
  asio::post(chosen->strand, [chosen, state] {
    if (chosen->end_to_make_room()) return;  // its place is freed, now or once its handlers end
    // It took up work meanwhile: another one is asked.
    {
      std::lock_guard guard(state->lock);
      for (auto& e : state->live) {
        if (e.connection != chosen.get()) continue;
        e.chosen = false;
        state->stop_lingering(e);
      }
    }
    state->notify_change();
  });
  return Clock::time_point::max();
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
