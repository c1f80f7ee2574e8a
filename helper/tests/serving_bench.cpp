// Not a test: the figures that bench/serving.sh prints. Keep-alive request throughput of the
// serving layer and of a bare Beast server doing the same work, the two taking turns in short
// rounds, and their ratio, with the allocations each makes per request, the time of a new
// connection with and without the owner check, and the peak memory of the serving layer under
// HTTP/2 header blocks that decode into far more than they are on the wire, refused or held by
// waiting requests on many connections at once. `helper.exe keep-alive` prints only the keep-alive
// figures, `helper.exe idle-ping` only the time to a ping's reply with and without idle connections
// taking every place. `helper.exe large-reply`, a case of its own, prints the throughput of a large
// log reply read as fast as a client can, against a bare Beast server's reply of the same size.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_count.h"
#include "cli/process_owner_sid.h"
#include "h2_raw_client.h"
#include "service/hub/core_executable.h"
#include "service/hub/helper_api.h"
#include "service/windows/blocking_pool.h"
#include "serving_test_support.h"
#include "stalled_log_readers.h"

using namespace corvane;
using namespace corvane::testing;
namespace http = boost::beast::http;

namespace {

constexpr int kClients = 4;
// Keep-alive rounds: how many of each server, and how long each lasts. Under a machine's changing
// load, short rounds finely interleaved cancel more of it than long ones: with a busy build beside
// it, the median ratio of 64 pairs of 150 ms moved by about 0.05 from run to run, that of 32 pairs
// of 300 ms by about twice as much, in the same time (some 20 s).
constexpr int kKeepAlivePairs = 64;
constexpr auto kKeepAliveRound = std::chrono::milliseconds(150);
constexpr int kCountedRequests = 1000;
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

// Figures of the run made by one exchange: a failed exchange ends those figures alone, with a line
// for each that names it and the error, and the figures after them still run and print.
template <typename Body>
void figures(std::initializer_list<const char*> keys, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    for (const char* key : keys) std::printf("%s: failed: %s\n", key, e.what());
    ++failed_figures;
  }
  std::fflush(stdout);
}

template <typename Body>
void figure(const char* key, Body&& body) {
  figures({key}, std::forward<Body>(body));
}

// One keep-alive connection that sends the same request again and again and reads each reply.
struct KeepAliveClient {
  explicit KeepAliveClient(std::uint16_t port) : socket(io) {
    socket.connect({asio::ip::address_v4::loopback(), port});
  }
  void exchange() {
    http::write(socket, request);
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply);
  }
  asio::io_context io;
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
  const http::request<http::string_body> request = request_of(true);
};

// kClients keep-alive connections to one server, open from the first round to the last. In a
// round each is driven by a thread of its own for a given time.
class KeepAliveLoad {
 public:
  explicit KeepAliveLoad(std::uint16_t port) {
    for (int i = 0; i < kClients; ++i) clients_.push_back(std::make_unique<KeepAliveClient>(port));
  }

  // Requests per second over all the connections in one round of `length`. The clock starts once
  // every thread is ready, so that making the threads is not counted, and stops when the last
  // exchange begun before the end has its reply. A client that fails fails the figure (in its own
  // thread it would end the program). The threads start on a condition variable: this library's
  // std::latch, on Windows, at times leaves a waiting thread asleep after the count reached zero.
  double round(std::chrono::steady_clock::duration length) {
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::chrono::steady_clock::time_point end;
    std::atomic<long long> done{0};
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    for (auto& client : clients_) {
      threads.emplace_back([&, c = client.get()] {
        leave_thread_out_of_allocation_count();
        {
          std::unique_lock hold(lock);
          ++ready;
          changed.notify_all();
          changed.wait(hold, [&] { return go; });
        }
        long long n = 0;
        try {
          while (std::chrono::steady_clock::now() < end) {
            c->exchange();
            ++n;
          }
        } catch (...) {
          const std::lock_guard hold(lock);
          if (!failure) failure = std::current_exception();
        }
        done += n;
      });
    }
    std::chrono::steady_clock::time_point start;
    {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return ready == kClients; });
      start = std::chrono::steady_clock::now();
      end = start + length;
      go = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failure) std::rethrow_exception(failure);
    return static_cast<double>(done) / seconds;
  }

 private:
  std::vector<std::unique_ptr<KeepAliveClient>> clients_;
};

// Allocations and bytes the server makes per keep-alive request, counted over kCountedRequests
// requests on one connection after a first one that sets the connection up.
struct AllocationCount {
  double allocations = 0;
  double bytes = 0;
};
AllocationCount allocations_per_request(std::uint16_t port) {
  AllocationCount count;
  std::exception_ptr failure;
  std::thread client([&] {
    leave_thread_out_of_allocation_count();
    try {
      KeepAliveClient keep_alive(port);
      keep_alive.exchange();
      start_allocation_count();
      for (int n = 0; n < kCountedRequests; ++n) keep_alive.exchange();
      const Allocations made = stop_allocation_count();
      count.allocations = static_cast<double>(made.count) / kCountedRequests;
      count.bytes = static_cast<double>(made.bytes) / kCountedRequests;
    } catch (...) {
      stop_allocation_count();
      failure = std::current_exception();
    }
  });
  client.join();
  if (failure) std::rethrow_exception(failure);
  return count;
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

// The bare server: one coroutine per connection, the same reply as the test handler's 404; with
// `large`, "/logs" is answered with that text, written from where it lies in one write.
asio::awaitable<void> bare_session(tcp::socket socket, std::shared_ptr<const std::string> large) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  const auto send = [&](auto& reply, const http::request<http::string_body>& request) {
    reply.prepare_payload();
    reply.keep_alive(request.keep_alive());
    return http::async_write(socket, reply, asio::redirect_error(asio::use_awaitable, ec));
  };
  for (;;) {
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (large && request.target() == "/logs") {
      http::response<http::span_body<const char>> reply{http::status::ok, request.version()};
      reply.set(http::field::content_type, "text/plain; charset=utf-8");
      reply.body() = {large->data(), large->size()};
      co_await send(reply, request);
    } else {
      http::response<http::string_body> reply{http::status::not_found, request.version()};
      reply.set(http::field::content_type, "text/plain");
      reply.body() = "no such route";
      co_await send(reply, request);
    }
    if (ec || !request.keep_alive()) break;
  }
}

asio::awaitable<void> bare_accept(tcp::acceptor& acceptor,
                                  std::shared_ptr<const std::string> large) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto executor = socket.get_executor();
    asio::co_spawn(asio::make_strand(executor), bare_session(std::move(socket), large),
                   asio::detached);
  }
}

// ---- A ping while idle connections, that never send a byte, take every place.

constexpr int kIdlePings = 20;

// Milliseconds from connect to the reply of a ping while `held` idle connections stay open: the
// median of kIdlePings rounds, the holders made up again before each (the server ends one of them
// for each ping when it has no room).
double ping_ms_with_idle_held(std::uint16_t port, std::size_t held) {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> holders;
  const std::string ping = "GET /ping?coreSha256=" + std::string(expected_core_sha256()) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<double> times;
  for (int round = 0; round < kIdlePings; ++round) {
    std::erase_if(holders, [](const std::unique_ptr<tcp::socket>& s) {
      s->non_blocking(true);
      char byte;
      boost::system::error_code ec;
      s->read_some(asio::buffer(&byte, 1), ec);
      return ec != asio::error::would_block;
    });
    while (holders.size() < held) {
      auto& s = holders.emplace_back(std::make_unique<tcp::socket>(io));
      s->connect({asio::ip::address_v4::loopback(), port});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server has them all
    const auto start = std::chrono::steady_clock::now();
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    // A server that never answers fails the figure instead of holding the run.
    const DWORD timeout_ms = 60000;
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    asio::write(socket, asio::buffer(ping));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The bare server on `workers` threads of its own, while it lives (see bare_session for `large`).
class BareServer {
 public:
  explicit BareServer(std::size_t workers, std::shared_ptr<const std::string> large = nullptr)
      : io_(static_cast<int>(workers)), acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(io_, bare_accept(acceptor_, std::move(large)), asio::detached);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// The value at fraction `at` (0 to 1) of `values`, between the two nearest when it falls between
// them.
double quantile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  const double place = at * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(place);
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (place - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

// Both servers are up at once and take turns in short rounds, so that a change of the machine's
// load between one server's turn and the other's moves their ratio little: each pair of adjacent
// rounds gives a ratio, and the figure is the median of those ratios, with their quartiles as the
// spread. The first of a pair is ours and the bare one by turns (ours, bare, bare, ours, ...), so
// that a load that grows or falls steadily, or a round that gains from the one before it, favours
// neither. Each server's figure is the median of its rounds. `ours_round` and `bare_round` each
// run one round and return its figure; after a first round each, not counted, that warms up both
// sides, `pairs` pairs are counted. Prints `<ours_key>`, `<bare_key>`, `<ratio_key>` and
// `<ratio_key>_q1`/`_q3`.
template <typename Ours, typename Bare>
void take_turns(int pairs, Ours&& ours_round, Bare&& bare_round, const char* ours_key,
                const char* bare_key, const char* ratio_key) {
  ours_round();
  bare_round();
  std::vector<double> ours, theirs, ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    if (pair % 2 == 0) {
      ours.push_back(ours_round());
      theirs.push_back(bare_round());
    } else {
      theirs.push_back(bare_round());
      ours.push_back(ours_round());
    }
    ratios.push_back(ours.back() / theirs.back());
  }
  std::printf("%s=%.0f\n%s=%.0f\n", ours_key, quantile(ours, 0.5), bare_key, quantile(theirs, 0.5));
  std::printf("%s=%.3f\n%s_q1=%.3f\n%s_q3=%.3f\n", ratio_key, quantile(ratios, 0.5), ratio_key,
              quantile(ratios, 0.25), ratio_key, quantile(ratios, 0.75));
}

// The keep-alive figures: requests per second of each server, taking turns, then the allocations
// per request of each server.
void print_keep_alive_figures(std::size_t workers) {
  ServingRun run(L"bench", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", workers);
  const std::uint16_t port = run.wait_running();
  if (port == 0) throw std::runtime_error("the serving layer did not start");
  BareServer bare(workers);
  // The rounds' connections stay open, idle, while the allocations are counted: were they closed
  // then, the server would be ending them during the count.
  KeepAliveLoad ours_load(port);
  KeepAliveLoad bare_load(bare.port());
  take_turns(
      kKeepAlivePairs, [&] { return ours_load.round(kKeepAliveRound); },
      [&] { return bare_load.round(kKeepAliveRound); }, "ours_rps", "bare_rps", "ratio");
  std::printf("round_ms=%lld\nrounds=%d\n", static_cast<long long>(kKeepAliveRound.count()),
              kKeepAlivePairs);
  std::fflush(stdout);
  AllocationCount count = allocations_per_request(port);
  std::printf("ours_allocations=%.2f\nours_allocated_bytes=%.0f\n", count.allocations, count.bytes);
  std::fflush(stdout);
  count = allocations_per_request(bare.port());
  std::printf("bare_allocations=%.2f\nbare_allocated_bytes=%.0f\n", count.allocations, count.bytes);
}

// A failure prints a failed line for every key: the script takes a key's value where it was printed
// before the failure, and the error for the others.
void keep_alive_figures(std::size_t workers) {
  figures({"ours_rps", "bare_rps", "ratio", "ratio_q1", "ratio_q3", "round_ms", "rounds",
           "ours_allocations", "ours_allocated_bytes", "bare_allocations", "bare_allocated_bytes"},
          [&] { print_keep_alive_figures(workers); });
}

// ---- A large reply read as fast as a client can take it: the helper log of 40 lines of 1 MiB from
// the "logs" route, against the bare server's reply of a text of the same size.

// Rounds of each server, one reply each.
constexpr int kLargeReplyPairs = 32;

// MiB per second of one reply to "/logs" on a connection of its own, from the connect to the last
// byte of the body, which is read in reads of up to 1 MiB and dropped.
double large_reply_mib_per_s(std::uint16_t port, std::size_t size) {
  const auto start = std::chrono::steady_clock::now();
  StalledHttp1Reader reader(port);
  std::size_t read = 0;
  const auto head = reader.read_reply([&](std::string_view piece) { read += piece.size(); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (head.result_int() != 200 || read != size) {
    throw std::runtime_error("a reply of " + std::to_string(read) + " bytes, status " +
                             std::to_string(head.result_int()));
  }
  return static_cast<double>(size) / (1 << 20) / seconds;
}

void print_large_reply_figures() {
  const auto text = std::make_shared<const std::string>(fill_log(40, std::size_t{1} << 20));
  BlockingPool pool;
  ServingRun run(L"bench_large", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", default_worker_count(),
                 helper_api_handler(pool));
  const std::uint16_t port = run.wait_running();
  if (port == 0) throw std::runtime_error("the serving layer did not start");
  BareServer bare(default_worker_count(), text);
  std::printf("large_reply_mib=%.1f\nlarge_rounds=%d\n",
              static_cast<double>(text->size()) / (1 << 20), kLargeReplyPairs);
  take_turns(
      kLargeReplyPairs, [&] { return large_reply_mib_per_s(port, text->size()); },
      [&] { return large_reply_mib_per_s(bare.port(), text->size()); }, "ours_large_mib_s",
      "bare_large_mib_s", "large_ratio");
}

// ---- Many connections attempted at once, each holding what one connection can make the server
// hold: a full HTTP/1 head of tiny fields whose body never comes, or an HTTP/2 request whose unread
// body fills its window. Run in a process of its own per protocol, so that each peak is its own.

constexpr int kConnectionAttempts = 1000;

// After the server's settings: their acknowledgement, a request to "/hold" whose body goes on, and
// 1 MiB of it, all that the server's windows take before the handler reads.
std::string h2_window_filler() {
  std::string out = H2RawClient::frame(4, 1, 0, {});
  out += H2RawClient::request_frames(1, request_block("/hold", "POST"), true);
  const std::string data(16384, 'w');
  for (int i = 0; i < 64; ++i) out += H2RawClient::frame(0, 0, 1, data);
  return out;
}

struct FloodFigures {
  int connected = 0;  // the system completed the connection
  int served = 0;     // the server has read the request and its handler holds it
  double peak_mib = 0;
};

struct FloodClient {
  explicit FloodClient(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
};

// One client: connects, sends what it holds the server with, then reads until the end.
asio::awaitable<void> flood_client(std::shared_ptr<FloodClient> client, std::uint16_t port,
                                   bool http2, const std::string* http1_head,
                                   const std::string* h2_rest, std::atomic<int>* connected) {
  boost::system::error_code ec;
  co_await client->socket.async_connect({asio::ip::address_v4::loopback(), port},
                                        asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  ++*connected;
  char scratch[512];
  if (!http2) {
    co_await asio::async_write(client->socket, asio::buffer(*http1_head),
                               asio::redirect_error(asio::use_awaitable, ec));
  } else {
    const std::string start = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + H2RawClient::frame(4, 0, 0, {});
    co_await asio::async_write(client->socket, asio::buffer(start),
                               asio::redirect_error(asio::use_awaitable, ec));
    // The server's first frame is its settings.
    char head[9];
    if (!ec) {
      co_await asio::async_read(client->socket, asio::buffer(head),
                                asio::redirect_error(asio::use_awaitable, ec));
    }
    std::size_t left = (static_cast<std::size_t>(static_cast<std::uint8_t>(head[0])) << 16) |
                       (static_cast<std::size_t>(static_cast<std::uint8_t>(head[1])) << 8) |
                       static_cast<std::uint8_t>(head[2]);
    while (!ec && left > 0) {
      const std::size_t n = co_await client->socket.async_read_some(
          asio::buffer(scratch, left < sizeof scratch ? left : sizeof scratch),
          asio::redirect_error(asio::use_awaitable, ec));
      left -= n;
    }
    if (!ec) {
      co_await asio::async_write(client->socket, asio::buffer(*h2_rest),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  while (!ec) {
    co_await client->socket.async_read_some(asio::buffer(scratch),
                                            asio::redirect_error(asio::use_awaitable, ec));
  }
}

// kConnectionAttempts connections attempted at once; the figures once as many as the server
// serves at once hold their requests (or after two minutes), and a few seconds more for what they
// send to arrive.
FloodFigures connection_flood(bool http2, std::size_t base) {
  FloodFigures figures;
  HoldGate& gate = fresh_hold_gate();
  ServingRun run(http2 ? L"bench_conn_h2" : L"bench_conn_h1", kDrainLimit, {},
                 "S-1-5-21-1-2-3-1001", default_worker_count());
  const std::uint16_t port = run.wait_running();
  const std::string http1_head = full_head_of_tiny_fields("POST /hold");
  const std::string h2_rest = h2_window_filler();
  asio::io_context io;
  std::atomic<int> connected{0};
  std::vector<std::shared_ptr<FloodClient>> clients;
  for (int i = 0; i < kConnectionAttempts; ++i) {
    auto client = clients.emplace_back(std::make_shared<FloodClient>(io));
    asio::co_spawn(io, flood_client(client, port, http2, &http1_head, &h2_rest, &connected),
                   asio::detached);
  }
  auto work = asio::make_work_guard(io);
  std::thread client_thread([&] { io.run(); });
  const int servable = static_cast<int>(
      std::min<std::size_t>(kMaxOpenConnections, static_cast<std::size_t>(kConnectionAttempts)));
  eventually([&] { return gate.waiting >= servable; }, std::chrono::minutes(2));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  figures.connected = connected;
  figures.served = gate.waiting;
  figures.peak_mib = static_cast<double>(peak_working_set() - base) / (1 << 20);
  // The clients go first, so that what the backlog still holds is closed before it is served.
  asio::post(io, [&] {
    for (auto& c : clients) {
      boost::system::error_code ignored;
      c->socket.close(ignored);
    }
  });
  work.reset();
  client_thread.join();
  gate.released = true;
  return figures;
}

int print_connection_flood(bool http2) {
  const std::size_t base = peak_working_set();
  const FloodFigures f = connection_flood(http2, base);
  std::printf("attempted=%d\nconnected=%d\nserved=%d\nwaited=%d\npeak_mib=%.1f\n",
              kConnectionAttempts, f.connected, f.served, f.connected - f.served, f.peak_mib);
  return 0;
}

// The "logs" route under readers that take nothing of their replies, one case per process (a
// process's peak only grows): `helper.exe logs http1|http2 <readers> same|changing` fills the log
// with 40 lines of 1 MiB, has that many HTTP/1.1 connections that never read, or HTTP/2 streams on
// one connection whose windows stay shut, each hold a reply of it (with "changing", one short line
// is added to the log after each reader has its reply, so each holds another version of it), and
// prints the rendered log's size and the growth of the peak since the server ran with the log
// filled, in MiB.
int log_readers_case(std::wstring_view protocol, int readers, bool changing) {
  const std::string text = fill_log(40, std::size_t{1} << 20);
  BlockingPool pool;
  ServingRun run(L"bench_logs", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", default_worker_count(),
                 helper_api_handler(pool));
  const std::uint16_t port = run.wait_running();
  if (port == 0) return 1;
  const std::size_t base = peak_working_set();
  const auto change = [&] {
    if (changing) push_log_line("Helper ping rejected a Core SHA256 mismatch");
  };
  std::vector<std::unique_ptr<StalledHttp1Reader>> connections;
  std::unique_ptr<H2RawClient> streams;
  if (protocol == L"http1") {
    // The server serves kMaxOpenConnections at once: the readers past it wait in the backlog, with
    // no reply to hold. With "changing" they are not made: no reply of theirs would come to wait
    // for before the next change.
    const int made = changing ? std::min(readers, static_cast<int>(kMaxOpenConnections)) : readers;
    for (int i = 0; i < made; ++i) {
      connections.push_back(std::make_unique<StalledHttp1Reader>(port));
      if (!changing) continue;
      if (!eventually([&] { return connections.back()->replying(); }, std::chrono::minutes(2))) {
        return 1;
      }
      change();
    }
    const std::size_t served = std::min<std::size_t>(connections.size(), kMaxOpenConnections);
    const auto replying = [&] {
      std::size_t n = 0;
      for (auto& c : connections) n += c->replying() ? 1 : 0;
      return n;
    };
    if (!eventually([&] { return replying() >= served; }, std::chrono::minutes(2))) return 1;
  } else {
    streams = std::make_unique<H2RawClient>(port);
    if (!changing) {
      if (!ask_with_windows_shut(*streams, readers)) return 1;
    } else {
      if (!streams->send(initial_window_settings(0))) return 1;
      for (int i = 0; i < readers; ++i) {
        const std::int32_t id = 2 * i + 1;
        if (!streams->send_request(id, request_block("/logs"))) return 1;
        if (!streams->run_until([&] { return streams->stream(id).status != 0; })) return 1;
        change();
      }
    }
  }
  std::printf("log_mib=%.1f\nlog_readers_mib=%.1f\n", static_cast<double>(text.size()) / (1 << 20),
              static_cast<double>(peak_working_set() - base) / (1 << 20));
  // The run stops while every reader is still there, so the server takes none of those in its
  // backlog after it has gone (see StalledHttp1Reader).
  run.stop();
  return eventually([&] { return run.finished(); }, std::chrono::minutes(2)) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring_view(argv[1]) == L"connections-http1") {
    return print_connection_flood(false);
  }
  if (argc > 1 && std::wstring_view(argv[1]) == L"connections-http2") {
    return print_connection_flood(true);
  }
  if (argc > 1 && std::wstring_view(argv[1]) == L"keep-alive") {
    keep_alive_figures(default_worker_count());
    return failed_figures == 0 ? 0 : 1;
  }
  if (argc > 1 && std::wstring_view(argv[1]) == L"large-reply") {
    figures({"large_reply_mib", "large_rounds", "ours_large_mib_s", "bare_large_mib_s",
             "large_ratio", "large_ratio_q1", "large_ratio_q3"},
            [] { print_large_reply_figures(); });
    return failed_figures == 0 ? 0 : 1;
  }
  if (argc == 5 && std::wstring_view(argv[1]) == L"logs") {
    return log_readers_case(argv[2], std::stoi(argv[3]), std::wstring_view(argv[4]) == L"changing");
  }
  const std::size_t workers = default_worker_count();
  const auto idle_pings = [&] {
    for (const std::size_t held : {std::size_t{0}, kMaxOpenConnections}) {
      const std::string key = "idle_" + std::to_string(held) + "_ping_ms";
      figure(key.c_str(), [&] {
        BlockingPool pool;
        ServingRun run(L"bench_idle", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", workers,
                       helper_api_handler(pool));
        std::printf("%s=%.1f\n", key.c_str(), ping_ms_with_idle_held(run.wait_running(), held));
      });
    }
  };
  if (argc > 1 && std::wstring_view(argv[1]) == L"idle-ping") {
    idle_pings();
    return failed_figures == 0 ? 0 : 1;
  }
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
  keep_alive_figures(workers);
  idle_pings();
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
