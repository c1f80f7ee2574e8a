// Not a test: the figures that bench/serving.sh prints. Keep-alive request throughput of the
// serving layer and of a bare Beast server doing the same work, the time of a new connection with
// and without the owner check, and the peak memory of the serving layer under HTTP/2 header
// blocks that decode into far more than they are on the wire, refused or held by waiting requests
// on many connections at once.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <exception>
#include <mutex>

#include "cli/process_owner_sid.h"
#include "h2_raw_client.h"
#include "serving_test_support.h"

using namespace corvane;
using namespace corvane::testing;
namespace http = boost::beast::http;

namespace {

constexpr int kClients = 4;
constexpr int kRequestsPerClient = 2000;
constexpr int kNewConnections = 300;
constexpr int kFloodConnections = 3;
constexpr int kFloodRequestsPerConnection = 3;
constexpr int kHeldConnections[] = {32, 64};

http::request<http::string_body> request_of(bool keep) {
  http::request<http::string_body> request{http::verb::get, "/nowhere", 11};
  request.set(http::field::host, "127.0.0.1");
  request.keep_alive(keep);
  return request;
}

int failed_figures = 0;

// One figure of the run: a failed exchange ends that figure alone, with a line that names it and
// the error, and the figures after it still run and print.
template <typename Body>
void figure(const char* key, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::printf("%s: failed: %s\n", key, e.what());
    ++failed_figures;
  }
  std::fflush(stdout);
}

// Requests per second over kClients keep-alive connections. A client that fails fails the figure
// (in its own thread it would end the program).
double keep_alive_rate(std::uint16_t port) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  std::mutex failure_lock;
  std::exception_ptr failure;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([port, &failure_lock, &failure] {
      try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), port});
        boost::beast::flat_buffer buffer;
        const auto request = request_of(true);
        for (int n = 0; n < kRequestsPerClient; ++n) {
          http::write(socket, request);
          http::response<http::string_body> reply;
          http::read(socket, buffer, reply);
        }
      } catch (...) {
        const std::lock_guard hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  for (auto& t : clients) t.join();
  if (failure) std::rethrow_exception(failure);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kClients * kRequestsPerClient / seconds;
}

// Milliseconds per connection: connect, one request, the reply, the close.
double new_connection_ms(std::uint16_t port) {
  asio::io_context io;
  const auto request = request_of(false);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kNewConnections; ++n) {
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         kNewConnections;
}

// How much the process's peak memory grows while kFloodConnections connections at once each send
// requests of 64 KB on the wire that decode into a header list of about 242 MB, in MiB.
double header_flood_peak_mib(std::uint16_t port) {
  const std::size_t before = peak_working_set();
  std::vector<std::thread> clients;
  for (int i = 0; i < kFloodConnections; ++i) {
    clients.emplace_back([port] {
      H2RawClient client(port);
      const std::string block = flooded_request_block("/nowhere", 4000, 60000);
      for (std::int32_t id = 1; id < 2 * kFloodRequestsPerConnection; id += 2) {
        if (!client.send_request(id, block) || !client.run_until_closed(id)) return;
      }
    });
  }
  for (auto& t : clients) t.join();
  return static_cast<double>(peak_working_set() - before) / (1 << 20);
}

// How much the process's peak memory has grown over `base`, in MiB, once `connections`
// connections at once each have a request waiting in "/hold" whose header list is just under
// 16 MiB (a 4000-byte field named 4100 times, 32 KB on the wire) or have had it refused.
double held_headers_peak_mib(std::uint16_t port, int connections, std::size_t base) {
  HoldGate& gate = fresh_hold_gate();
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([port, &refused] {
      H2RawClient client(port);
      if (!client.send_request(1, flooded_request_block("/hold", 4000, 4100))) return;
      if (client.run_until_closed(1) && client.stream(1).status == 431) ++refused;
    });
  }
  eventually([&] { return gate.waiting + refused == connections; }, std::chrono::minutes(2));
  const double mib = static_cast<double>(peak_working_set() - base) / (1 << 20);
  gate.released = true;
  for (auto& t : clients) t.join();
  return mib;
}

// The bare server: one coroutine per connection, the same reply as the test handler's 404.
asio::awaitable<void> bare_session(tcp::socket socket) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    http::response<http::string_body> reply{http::status::not_found, request.version()};
    reply.set(http::field::content_type, "text/plain");
    reply.body() = "no such route";
    reply.prepare_payload();
    reply.keep_alive(request.keep_alive());
    co_await http::async_write(socket, reply, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !request.keep_alive()) break;
  }
}

asio::awaitable<void> bare_accept(tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto executor = socket.get_executor();
    asio::co_spawn(asio::make_strand(executor), bare_session(std::move(socket)), asio::detached);
  }
}

}  // namespace

int wmain() {
  const std::size_t workers = default_worker_count();
  {
    // First, while the process's peak is still that of its start.
    const std::size_t base = peak_working_set();
    ServingRun run(L"bench_flood", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", workers);
    const std::uint16_t port = run.wait_running();
    figure("flood_mib", [&] { std::printf("flood_mib=%.1f\n", header_flood_peak_mib(port)); });
    for (int n : kHeldConnections) {
      const std::string key = "held_" + std::to_string(n) + "_mib";
      figure(key.c_str(),
             [&] { std::printf("%s=%.1f\n", key.c_str(), held_headers_peak_mib(port, n, base)); });
    }
  }
  figure("ours_rps", [&] {
    ServingRun run(L"bench", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", workers);
    std::printf("ours_rps=%.0f\n", keep_alive_rate(run.wait_running()));
  });
  figure("bare_rps", [&] {
    asio::io_context io(static_cast<int>(workers));
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::co_spawn(io, bare_accept(acceptor), asio::detached);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([&] { io.run(); });
    struct Stop {
      asio::io_context& io;
      std::vector<std::thread>& threads;
      ~Stop() {
        io.stop();
        for (auto& t : threads) t.join();
      }
    } stop{io, threads};
    std::printf("bare_rps=%.0f\n", keep_alive_rate(acceptor.local_endpoint().port()));
  });
  figure("unchecked_ms", [&] {
    ServingRun run(
        L"bench_unchecked", kDrainLimit,
        [](tcp::acceptor l, std::string, asio::any_io_executor ex) {
          return std::make_unique<TestIncoming>(std::move(l), ex, nullptr);
        },
        "S-1-5-21-1-2-3-1001", workers);
    std::printf("unchecked_ms=%.3f\n", new_connection_ms(run.wait_running()));
  });
  figure("checked_ms", [&] {
    auto own = process_owner_sid(GetCurrentProcessId());
    if (!own) throw std::runtime_error("the account of this process: " + own.error().message());
    ServingRun run(L"bench_checked", kDrainLimit, &owner_only_connections, *own, workers);
    std::printf("checked_ms=%.3f\n", new_connection_ms(run.wait_running()));
  });
  return failed_figures == 0 ? 0 : 1;
}
