// What the serving tests share: a plain accepting source with a test peer check, a request handler
// with a few test routes, a status recorder in place of the service manager, and a serving run
// driven on a thread of its own like the service thread.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
#include <windows.h>
#include <psapi.h>  // after windows.h, whose types it uses
// clang-format on

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/peer/run_helper_server.h"
#include "service/windows/async_runtime.h"
#include "service/windows/service_status.h"
#include "service/windows/shutdown_signal.h"

namespace corvane::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts every connection that `check` lets through; the others are closed unread.
class TestIncoming : public ConnectionSource {
 public:
  TestIncoming(tcp::acceptor listener, asio::any_io_executor connections,
               std::function<bool(tcp::socket&)> check)
      : listener_(std::move(listener)), connections_(connections), check_(std::move(check)) {}

  asio::awaitable<std::optional<tcp::socket>> next() override {
    for (;;) {
      if (closed_) co_return std::nullopt;
      boost::system::error_code ec;
      tcp::socket socket = co_await listener_.async_accept(
          connections_, asio::redirect_error(asio::use_awaitable, ec));
      if (closed_) co_return std::nullopt;
      if (ec) continue;
      const SOCKET native = socket.native_handle();
      SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
      if (!check_ || check_(socket)) co_return std::move(socket);
    }
  }

  void close() override {
    closed_ = true;
    boost::system::error_code ignored;
    listener_.close(ignored);
  }

 private:
  tcp::acceptor listener_;
  asio::any_io_executor connections_;
  std::function<bool(tcp::socket&)> check_;
  bool closed_ = false;
};

// The test peer check: a client on the loopback address.
inline bool loopback_peer(tcp::socket& socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  return !ec && remote.address().is_loopback();
}

// True when the server has closed the connection: a read ends without data.
inline bool closed_by_server(tcp::socket& socket) {
  char byte;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

// A request head of fields "a:" only, up to Beast's limit for request heads (what an HTTP/1
// connection holds most of, many times over once parsed), announcing a body of 10 bytes.
inline std::string full_head_of_tiny_fields(const std::string& method_and_target) {
  std::string head = method_and_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n";
  while (head.size() + 4 + 2 <= 8 * 1024) head += "a:\r\n";
  return head + "\r\n";
}

// Opened while a "/hold" request waits; the test lets it go on with release_holds().
struct HoldGate {
  std::atomic<int> waiting{0};
  std::atomic<bool> released{false};
};
inline HoldGate& hold_gate() {
  static HoldGate gate;
  return gate;
}
// The gate closed again with no request waiting, for a test of its own.
inline HoldGate& fresh_hold_gate() {
  HoldGate& gate = hold_gate();
  gate.waiting = 0;
  gate.released = false;
  return gate;
}

// Routes: "/echo" answers the request body; "/late-echo" too, but a second after its body has
// come or failed, at work meanwhile; "/headers" lists the request's header fields; "/hold" waits
// until the test releases it, "/read-then-hold" too, once it has read its body or failed to, and
// "/hold-then-read" reads its body once released, and answers it; "/close" answers with
// "connection: close"; "/ignore" answers without reading the body; "/large" answers 16 MiB, more
// than the sockets of both ends hold, so its write waits for the client to read, and "/long" 64
// MiB, for a client that reads at a pace of its own; anything else is 404.
inline asio::awaitable<HttpReply> test_handler(HttpRequest request) {
  HttpReply reply;
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/echo" || path == "/late-echo") {
    auto body = co_await request.body->read_all();
    if (path == "/late-echo") {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::seconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!body) co_return HttpReply{500, {}, body.error().message()};
    reply.headers.push_back({"x-method", request.method});
    reply.body = std::move(*body);
  } else if (path == "/headers") {
    std::string list;
    for (const auto& h : request.headers) list += h.name + ": " + h.value + "\n";
    reply.body = std::move(list);
  } else if (path == "/hold" || path == "/read-then-hold" || path == "/hold-then-read") {
    if (path == "/read-then-hold") co_await request.body->read_all();
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    ++hold_gate().waiting;
    while (!hold_gate().released) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
    reply.body = std::string(100000, 'h');
    if (path == "/hold-then-read") {
      auto body = co_await request.body->read_all();
      if (!body) co_return HttpReply{500, {}, body.error().message()};
      reply.body = std::move(*body);
    }
  } else if (path == "/close") {
    reply.headers.push_back({"Connection", "close"});
    reply.body = "closing";
  } else if (path == "/ignore") {
    reply.body = "ignored";
  } else if (path == "/large" || path == "/long") {
    reply.body = std::string((path == "/long" ? std::size_t{64} : std::size_t{16}) << 20, 'L');
  } else {
    reply.status = 404;
    reply.body = "no such route";
  }
  reply.headers.push_back({"content-type", "text/plain"});
  co_return reply;
}

// Records every status report in place of the service manager.
struct StatusRecorder {
  std::mutex lock;
  std::vector<SERVICE_STATUS> reports;
  std::optional<DWORD> fail_state;  // a report of this state fails with ERROR_INVALID_HANDLE

  static StatusRecorder& get() {
    static StatusRecorder recorder;
    return recorder;
  }
  static BOOL WINAPI set_status(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status) {
    auto& r = get();
    std::lock_guard guard(r.lock);
    r.reports.push_back(*status);
    if (r.fail_state && *r.fail_state == status->dwCurrentState) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  }
  void reset() {
    std::lock_guard guard(lock);
    reports.clear();
    fail_state.reset();
  }
  std::vector<DWORD> states() {
    std::lock_guard guard(lock);
    std::vector<DWORD> out;
    for (const auto& s : reports) out.push_back(s.dwCurrentState);
    return out;
  }
  bool saw(DWORD state) {
    for (DWORD s : states()) {
      if (s == state) return true;
    }
    return false;
  }
};

// Waits up to `limit` for `done`; generous, for a busy machine.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The most memory this process has held so far (its peak working set), in bytes.
inline std::size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? counters.PeakWorkingSetSize
             : 0;
}

// A key of this test process under HKCU, in place of the service's own.
inline RuntimeKeyLocation test_runtime_key(const std::wstring& name) {
  return {HKEY_CURRENT_USER,
          L"Software\\CorvaneTests\\" + name + L"_" + std::to_wstring(GetCurrentProcessId())};
}

inline std::optional<DWORD> read_port(const RuntimeKeyLocation& where) {
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegGetValueW(where.root, where.path.c_str(), L"Port", RRF_RT_ANY, &type, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_DWORD || size != 4) return std::nullopt;
  return value;
}

// Server options with a linger of `time`, or a moment between a choice of room and its asking.
inline HttpServerOptions linger_of(std::chrono::milliseconds time) {
  HttpServerOptions options;
  options.linger_time = time;
  return options;
}
inline HttpServerOptions on_room_chosen(std::function<void(std::uint16_t client_port)> chosen) {
  HttpServerOptions options;
  options.room_chosen = std::move(chosen);
  return options;
}

// The serving run with the test handler (or `handler`) and the test peer check, driven on a thread
// of its own like the service thread; the test holds the stop signal's sender in place of the
// control handler.
class ServingRun {
 public:
  using IncomingFactory = decltype(HelperServerSetup::make_incoming);

  // `options` gives the server's linger time and its moment between the choice of a connection
  // to end to make room and its asking; the run keeps the server's other seams for itself, and
  // notes each choice too.
  explicit ServingRun(const std::wstring& name, std::chrono::milliseconds drain_limit = kDrainLimit,
                      IncomingFactory make_incoming = {},
                      std::string owner_sid = "S-1-5-21-1-2-3-1001", std::size_t workers = 2,
                      RequestHandler handler = &test_handler, HttpServerOptions options = {})
      : key_(test_runtime_key(name)) {
    StatusRecorder::get().reset();
    delete_runtime_key(key_);
    runtime_ = std::move(AsyncRuntime::build(workers).value());
    ShutdownChannel channel = make_shutdown_signal(false);
    sender_ = std::move(channel.sender);
    HelperServerSetup setup;
    setup.connection_executor = runtime_->worker_executor();
    setup.handler = std::move(handler);
    setup.make_incoming = [](tcp::acceptor listener, std::string, asio::any_io_executor ex) {
      return std::make_unique<TestIncoming>(std::move(listener), ex, &loopback_peer);
    };
    if (make_incoming) setup.make_incoming = std::move(make_incoming);
    setup.runtime_key = key_;
    setup.drain_limit = drain_limit;
    options.bytes_taken = [taps = taps_](std::uint16_t port, std::size_t bytes) {
      std::lock_guard guard(taps->lock);
      taps->taken[port] += bytes;
    };
    options.stop_found = [taps = taps_](std::uint16_t port, ConnectionPhase phase) {
      std::lock_guard guard(taps->lock);
      taps->found_at_stop[port] = phase;
    };
    options.room_chosen = [taps = taps_,
                           chosen = std::move(options.room_chosen)](std::uint16_t port) {
      {
        std::lock_guard guard(taps->lock);
        taps->chosen_for_room.push_back(port);
      }
      if (chosen) chosen(port);
    };
    options.gone = [taps = taps_](std::uint16_t port) {
      std::lock_guard guard(taps->lock);
      taps->gone.insert(port);
    };
    setup.server_options = std::move(options);
    const ServiceStatusHandle status(reinterpret_cast<SERVICE_STATUS_HANDLE>(1),
                                     &StatusRecorder::set_status);
    thread_ = std::thread([this, receiver = std::move(channel.receiver), status,
                           setup = std::move(setup), owner = std::move(owner_sid)]() mutable {
      outcome_ = runtime_->block_on([&](asio::any_io_executor) {
        return run_helper_server(std::move(owner), ShutdownTrigger(std::move(receiver), status),
                                 status, std::move(setup));
      });
      finished_ = true;
    });
  }

  ~ServingRun() {
    stop();
    if (thread_.joinable()) thread_.join();
  }

  // The port, once the run reports RUNNING; 0 when it does not.
  std::uint16_t wait_running() {
    if (!eventually([] { return StatusRecorder::get().saw(SERVICE_RUNNING); }) && !finished_) {
      return 0;
    }
    auto port = read_port(key_);
    return port ? static_cast<std::uint16_t>(*port) : 0;
  }

  // What the server has taken in so far from the client whose end has `client_port`: bytes that
  // it has read and acts on before anything else happens on their connection (a stop included);
  // nullopt before it has taken the connection itself.
  std::optional<std::uint64_t> taken_from(std::uint16_t client_port) const {
    std::lock_guard guard(taps_->lock);
    const auto it = taps_->taken.find(client_port);
    if (it == taps_->taken.end()) return std::nullopt;
    return it->second;
  }
  // Waits until the server has taken the connection of that client and `bytes` from it; false
  // when it has not after `limit`.
  bool has_taken(std::uint16_t client_port, std::uint64_t bytes,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return eventually(
        [&] {
          const auto taken = taken_from(client_port);
          return taken && *taken >= bytes;
        },
        limit);
  }
  // What the stop found the connection of that client to be, if the stop came to it.
  std::optional<ConnectionPhase> found_at_stop(std::uint16_t client_port) const {
    std::lock_guard guard(taps_->lock);
    const auto it = taps_->found_at_stop.find(client_port);
    if (it == taps_->found_at_stop.end()) return std::nullopt;
    return it->second;
  }

  // The connections chosen so far to end to make room, by the ports of their clients, in order.
  std::vector<std::uint16_t> chosen_for_room() const {
    std::lock_guard guard(taps_->lock);
    return taps_->chosen_for_room;
  }
  // Waits until the connection of that client has ended and given back its place; false when it
  // has not after `limit`.
  bool has_gone(std::uint16_t client_port,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return eventually(
        [&] {
          std::lock_guard guard(taps_->lock);
          return taps_->gone.count(client_port) != 0;
        },
        limit);
  }

  void stop() { sender_.send(true), sender_.release(); }
  void join() { thread_.join(); }
  bool finished() const { return finished_; }
  const std::optional<Status>& outcome() const { return outcome_; }
  const RuntimeKeyLocation& key() const { return key_; }

 private:
  // What the server's seams tell, by the port of the client's end; shared with the server, whose
  // connections may outlive the run's thread.
  struct Taps {
    mutable std::mutex lock;
    std::map<std::uint16_t, std::uint64_t> taken;
    std::map<std::uint16_t, ConnectionPhase> found_at_stop;
    std::vector<std::uint16_t> chosen_for_room;
    std::set<std::uint16_t> gone;
  };

  std::shared_ptr<Taps> taps_ = std::make_shared<Taps>();
  RuntimeKeyLocation key_;
  std::unique_ptr<AsyncRuntime> runtime_;
  ShutdownSender sender_;
  std::thread thread_;
  std::optional<Status> outcome_;
  std::atomic<bool> finished_{false};
};

}  // namespace corvane::testing
