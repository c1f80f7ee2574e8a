// Not a test: the figures that bench/owner_check.sh prints, as "name=value" lines. New
// connections one after another, each with one request, to a serving run that checks every
// connection for this process's own account:
//   connections  how many were made (the count asked for, fewer when the time ran out)
//   refused      how many of them the owner check closed without a reply
//   failed       how many failed otherwise (no connection, or a reply that is not the handler's)
//   checked_ms   milliseconds per owner-checked connection
//   unchecked_ms milliseconds per connection to the same serving run without the check
//   at_once, at_once_refused, at_once_failed, at_once_s
//                connections opened all at once (each waits in the listener's queue until the
//                check has passed the ones before it), then one request on each: how many were
//                refused or failed, and the seconds until the last reply
// Usage: owner_check_bench.exe [connections] [seconds] [at once]   (10000, 900 and 120: the
// listener queues 128, and a client beyond that waits for its SYN to be sent again)
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cwchar>

#include "cli/process_owner_sid.h"
#include "serving_test_support.h"

using namespace corvane;
using namespace corvane::testing;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kUncheckedConnections = 300;

struct Tally {
  int connections = 0;
  int refused = 0;
  int failed = 0;
  double ms = 0;  // per connection one after another; in all for connections at once
};

http::request<http::string_body> one_request() {
  http::request<http::string_body> request{http::verb::get, "/nowhere", 11};
  request.set(http::field::host, "127.0.0.1");
  request.keep_alive(false);
  return request;
}

// Reads the reply on a connection whose request went out with `ec`, and counts the outcome. A
// refused connection is closed unread: the write may still pass, the read ends at once.
void count_reply(tcp::socket& socket, boost::system::error_code ec, Tally& tally) {
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> reply;
  if (!ec) http::read(socket, buffer, reply, ec);
  if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
      ec == asio::error::connection_aborted || ec == asio::error::eof) {
    ++tally.refused;
  } else if (ec || reply.result() != http::status::not_found) {
    ++tally.failed;
  }
}

// Connections one after another until `count` were made or `limit` has passed.
Tally connect_one_after_another(std::uint16_t port, int count, std::chrono::seconds limit) {
  asio::io_context io;
  const auto request = one_request();
  Tally tally;
  const auto start = Clock::now();
  while (tally.connections < count && Clock::now() - start < limit) {
    ++tally.connections;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) {
      ++tally.failed;
      continue;
    }
    http::write(socket, request, ec);
    count_reply(socket, ec, tally);
  }
  tally.ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / tally.connections;
  return tally;
}

// `count` connections opened, each with its request sent, before any reply is read.
Tally connect_at_once(std::uint16_t port, int count) {
  asio::io_context io;
  const auto request = one_request();
  Tally tally;
  const auto start = Clock::now();
  std::vector<std::pair<tcp::socket, boost::system::error_code>> sent;
  for (int i = 0; i < count; ++i) {
    ++tally.connections;
    auto& [socket, ec] = sent.emplace_back(tcp::socket(io), boost::system::error_code());
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) {
      ++tally.failed;
      sent.pop_back();
      continue;
    }
    http::write(socket, request, ec);
  }
  for (auto& [socket, ec] : sent) count_reply(socket, ec, tally);
  tally.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return tally;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int count = argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 10000;
  const std::chrono::seconds limit(argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 900);
  const int at_once_count = argc > 3 ? static_cast<int>(std::wcstol(argv[3], nullptr, 10)) : 120;
  const auto own = process_owner_sid(GetCurrentProcessId());
  if (!own || count <= 0) return 2;
  Tally unchecked;
  {
    ServingRun run(
        L"bench_owner_unchecked", kDrainLimit,
        [](tcp::acceptor l, std::string, asio::any_io_executor ex) {
          return std::make_unique<TestIncoming>(std::move(l), ex, nullptr);
        },
        *own);
    unchecked = connect_one_after_another(run.wait_running(), kUncheckedConnections, limit);
  }
  Tally checked;
  Tally at_once;
  {
    ServingRun run(L"bench_owner_checked", kDrainLimit, &owner_only_connections, *own);
    const std::uint16_t port = run.wait_running();
    checked = connect_one_after_another(port, count, limit);
    if (at_once_count > 0) at_once = connect_at_once(port, at_once_count);
  }
  std::printf("connections=%d\nrefused=%d\nfailed=%d\nchecked_ms=%.3f\nunchecked_ms=%.3f\n",
              checked.connections, checked.refused, checked.failed, checked.ms, unchecked.ms);
  std::printf("at_once=%d\nat_once_refused=%d\nat_once_failed=%d\nat_once_s=%.1f\n",
              at_once.connections, at_once.refused, at_once.failed, at_once.ms / 1000);
  return 0;
}
