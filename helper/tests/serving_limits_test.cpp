// The serving layer's rules at the edges of a connection's life, with Wine clients: how many
// connections it serves at once and what the next one meets, how a connection ends after a
// closing reply, the interim reply to a client that waits for it, and the date of every reply.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "h2_raw_client.h"
#include "h2_test_client.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::ServingRun;
using testing::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A blocking socket to the test server that reads HTTP/1 replies byte for byte.
struct RawHttp1 {
  explicit RawHttp1(std::uint16_t port) : socket(io) {
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    // A server that never answers fails the test instead of holding it (generous: the machine is
    // shared).
    const DWORD timeout_ms = 60000;
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      setsockopt(socket.native_handle(), SOL_SOCKET, option,
                 reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    }
  }

  void send(const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

  // Whether bytes (or the end) arrive within `limit`.
  bool readable_within(std::chrono::milliseconds limit) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket.native_handle(), &set);
    timeval wait{static_cast<long>(limit.count() / 1000),
                 static_cast<long>(limit.count() % 1000 * 1000)};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
  }

  // Reads one more piece into `received`; false at the end of the connection or on a failure.
  bool receive() {
    char buffer[8192];
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
    last_error = ec;
    if (ec) return false;
    received.append(buffer, n);
    return true;
  }

  // The next whole reply (head and the body its content-length announces), interim replies
  // included; empty when the connection ends before.
  std::string read_reply() {
    std::size_t head_end;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return {};
    }
    std::size_t length = 0;
    std::string head = received.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
    while (received.size() < head_end + 4 + length) {
      if (!receive()) return {};
    }
    std::string reply = received.substr(0, head_end + 4 + length);
    received.erase(0, reply.size());
    return reply;
  }

  // True when the connection ends with no byte after what was read.
  bool ends_here() { return received.empty() && !receive() && received.empty(); }

  boost::asio::io_context io;
  tcp::socket socket;
  std::string received;
  boost::system::error_code last_error;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The value of the reply head's field `name` (in lower case), or "<none>".
std::string field_of(const std::string& reply, const std::string& name) {
  std::string lower = reply.substr(0, reply.find("\r\n\r\n") + 2);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "<none>";
  std::size_t from = at + 3 + name.size();
  while (from < lower.size() && lower[from] == ' ') ++from;
  return reply.substr(from, lower.find("\r\n", from) - from);
}

const std::string kNowhere = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

enum class Protocol { Http1, Http2 };

// A stop while the server is full ends the run within the drain limit, even though no connection
// ends by itself, and the connection waiting in the backlog is never served.
TEST(ServingConnections, AStopWhileFullEndsTheRunAndServesNoMore) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"connlimitstop", std::chrono::milliseconds(300));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<RawHttp1>> holders;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    holders.push_back(std::make_unique<RawHttp1>(port));
    holders.back()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(kMaxOpenConnections); }));
  RawHttp1 waiting(port);
  waiting.send(kNowhere);
  run.stop();
  EXPECT_TRUE(eventually([&] { return run.finished(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(waiting.ends_here());
  gate.released = true;
  if (run.finished()) {
    run.join();
    ASSERT_TRUE(run.outcome() && *run.outcome());
  }
}

// A request whose handler still runs after its connection has gone holds what its connection
// held: it counts as that connection until the handler is done, over either protocol, so a client
// cannot leave handlers behind beyond the limit by closing and opening connections.
TEST(ServingConnections, AConnectionCountsUntilItsHandlersAreDone) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"connlimitgone");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      RawHttp1 client(port);
      client.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(i + 1); }));
    } else {
      testing::H2RawClient client(port);
      ASSERT_TRUE(client.send_request(1, testing::request_block("/hold")));
      ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(i + 1); }));
    }
  }
  // Every client has gone; their handlers still wait.
  RawHttp1 waiting(port);
  waiting.send(kNowhere);
  EXPECT_FALSE(waiting.readable_within(std::chrono::seconds(1)));
  gate.released = true;
  EXPECT_EQ(status_line(waiting.read_reply()), "HTTP/1.1 404 Not Found");
}

// Whether the server has let go of a connection whose end the client has seen while it keeps its
// own side open: the client sends one byte, read and dropped while the server lingers, answered
// with a reset once the server has closed.
bool server_let_go(SOCKET socket) {
  if (::send(socket, "x", 1, 0) != 1) return true;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{0, 100000};
  if (select(0, &set, nullptr, nullptr, &wait) != 1) return false;
  char byte;
  return ::recv(socket, &byte, 1, 0) < 0;
}

// Once all is said (over HTTP/1 a reply that closes the connection, over HTTP/2 the end of a
// session with nothing left to send) the server ends its sending side at once, so the client sees
// the end right after the last bytes even while it keeps its own side open; what the client still
// sends is read and dropped for a limited time only, after which the connection is gone.
TEST(ServingConnections, AClosingConnectionEndsAtOnceAndTheLingerHasALimit) {
  ServingRun run(L"lingerlimit");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    Protocol protocol;
    std::string sent;    // HTTP/1: the request; HTTP/2: the frames after the client's preface
    std::string status;  // HTTP/1: the status line of the reply
    // HTTP/2: the error code of the server's GOAWAY, if it sends one, and the status of stream 1,
    // if it is answered.
    std::optional<std::uint32_t> goaway;
    int stream_status;
  };
  using testing::H2RawClient;
  const std::string client_goaway = H2RawClient::frame(7, 0, 0, std::string(8, '\0'));
  const std::string ignore = testing::request_block("/ignore");
  const Case cases[] = {
      {"reply that says close", Protocol::Http1, "GET /close HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 200 OK", std::nullopt, 0},
      {"client that asks for the close", Protocol::Http1,
       "GET /ignore HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
       std::nullopt, 0},
      {"HTTP/1.0 request", Protocol::Http1, "GET /ignore HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.0 200 OK", std::nullopt, 0},
      {"declared length past what is read past", Protocol::Http1,
       "POST /ignore HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n",
       "HTTP/1.1 200 OK", std::nullopt, 0},
      {"HTTP/2 receive error (a request on stream 0)", Protocol::Http2,
       H2RawClient::request_frames(0, ignore), "", NGHTTP2_PROTOCOL_ERROR, 0},
      {"HTTP/2 client that sent its GOAWAY", Protocol::Http2, client_goaway, "", std::nullopt, 0},
      {"HTTP/2 client that sent its GOAWAY after a request", Protocol::Http2,
       H2RawClient::request_frames(1, ignore) + client_goaway, "", std::nullopt, 200},
  };
  // Side by side, each on a thread of its own: each waits out a linger of 2 s.
  auto run_case = [port](const Case& c) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RawHttp1> http1;
    std::unique_ptr<H2RawClient> http2;
    const auto sent = Clock::now();
    if (c.protocol == Protocol::Http1) {
      http1 = std::make_unique<RawHttp1>(port);
      http1->send(c.sent);
      EXPECT_EQ(status_line(http1->read_reply()), c.status);
    } else {
      http2 = std::make_unique<H2RawClient>(port);
      ASSERT_TRUE(http2->send(c.sent));
      EXPECT_TRUE(http2->run_until([&] {
        return (!c.goaway || http2->goaway_received()) &&
               (!c.stream_status || http2->stream(1).closed);
      }));
      EXPECT_EQ(http2->goaway_error(), c.goaway);
      EXPECT_EQ(http2->stream(1).status, c.stream_status);
    }
    const auto replied = Clock::now();
    // A 2-second wait before the end would fail this even on a quiet machine.
    if (http1) {
      EXPECT_TRUE(http1->ends_here());
      EXPECT_EQ(http1->last_error, boost::asio::error::eof) << http1->last_error.message();
    } else {
      EXPECT_FALSE(http2->run_until([] { return false; }));
      EXPECT_TRUE(http2->ended_cleanly());
    }
    EXPECT_LT(Clock::now() - replied, std::chrono::seconds(1));
    // The client keeps its side open and says nothing more but a byte now and then, to see when
    // the server has let go.
    const SOCKET socket =
        http1 ? static_cast<SOCKET>(http1->socket.native_handle()) : http2->native_socket();
    EXPECT_TRUE(eventually([&] { return server_let_go(socket); }, std::chrono::seconds(10)));
    EXPECT_GT(Clock::now() - sent, std::chrono::milliseconds(1500));
    EXPECT_LT(Clock::now() - replied, std::chrono::seconds(5));
  };
  std::vector<std::jthread> clients;
  for (const auto& c : cases) {
    clients.emplace_back([&run_case, &c] {
      try {
        run_case(c);
      } catch (const std::exception& e) {  // a socket that failed, where no test can catch it
        ADD_FAILURE() << c.what << ": " << e.what();
      }
    });
  }
}

// "100 Continue" goes only to an HTTP/1.1 client that asks for it, before the body is read; an
// HTTP/1.0 client may not be sent an interim reply at all (RFC 9110 10.1.1).
TEST(ServingHttp1, OnlyAnHttp11ClientThatAsksIsToldToContinue) {
  ServingRun run(L"continue");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::string version;
    std::string expect;
    std::vector<std::string> status_lines;  // the replies in order
  };
  const std::string asks = "Expect: 100-continue\r\n";
  const Case cases[] = {
      {"HTTP/1.1 asking", "HTTP/1.1", asks, {"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"}},
      {"HTTP/1.1 not asking", "HTTP/1.1", "", {"HTTP/1.1 200 OK"}},
      {"HTTP/1.0 asking", "HTTP/1.0", asks, {"HTTP/1.0 200 OK"}},
      {"HTTP/1.0 not asking", "HTTP/1.0", "", {"HTTP/1.0 200 OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttp1 client(port);
    // Both send the body without waiting: the HTTP/1.0 client knows no interim reply, and the
    // server reads the body only after the interim reply.
    client.send("POST /echo " + c.version + "\r\nHost: 127.0.0.1\r\n" + c.expect +
                "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    for (const auto& expected : c.status_lines) {
      EXPECT_EQ(status_line(client.read_reply()), expected);
    }
    EXPECT_TRUE(client.ends_here());
  }
}

// The "date" value as the seconds since 1970, or nothing unless it is an IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT") whose day name is the weekday of its date.
std::optional<long long> imf_fixdate_seconds(const std::string& text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char day_name[4] = {}, month_name[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (text.size() != 29 ||
      std::sscanf(text.c_str(), "%3c, %2d %3c %4d %2d:%2d:%2d GMT%n", day_name, &day, month_name,
                  &year, &hour, &minute, &second, &used) != 7 ||
      used != 29) {
    return std::nullopt;
  }
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (std::string(month_name) == kMonths[m]) month = m + 1;
  }
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
  const int y = year - (month <= 2);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  if (std::string(day_name) != kDays[(days % 7 + 11) % 7]) return std::nullopt;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

long long seconds_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
}

TEST(ServingReplies, TheDateParserTakesOnlyImfFixdates) {
  EXPECT_EQ(imf_fixdate_seconds("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(imf_fixdate_seconds("Thu, 29 Feb 2024 00:00:00 GMT"), 1709164800);
  for (const char* wrong : {"Mon, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Dec 1994 08:49:37 GMT",
                            "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                            "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_EQ(imf_fixdate_seconds(wrong), std::nullopt) << wrong;
  }
}

// Every reply carries the time it was sent as an IMF-fixdate, over either protocol.
TEST(ServingReplies, CarryTheDateOfTheClock) {
  ServingRun run(L"datehdr");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::pair<std::string, std::string>> dates;  // what, value
  for (const auto& [what, request] :
       {std::pair{"HTTP/1.1", kNowhere},
        std::pair{"HTTP/1.1 malformed head", std::string("GET / HTTP/1.1\r\nNo colon\r\n\r\n")}}) {
    RawHttp1 client(port);
    client.send(request);
    dates.emplace_back(what, field_of(client.read_reply(), "date"));
  }
  {
    testing::H2TestClient client(port);
    const auto id = client.request("GET", "/nowhere");
    ASSERT_TRUE(client.run_until_closed({id}));
    std::string value;
    for (const auto& [n, v] : client.response(id).headers) {
      if (n == "date") value = v;
    }
    dates.emplace_back("HTTP/2", value);
  }
  const long long now = seconds_now();
  for (const auto& [what, value] : dates) {
    SCOPED_TRACE(what);
    const auto sent = imf_fixdate_seconds(value);
    EXPECT_TRUE(sent) << value;
    if (sent) {
      EXPECT_LT(std::llabs(*sent - now), 30) << value;
    }
  }
}

}  // namespace
}  // namespace corvane
