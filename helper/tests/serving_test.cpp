// The serving layer with Wine clients: HTTP/1.1 through Beast's client side, HTTP/2 through
// nghttp2's client session, raw sockets for malformed framing, and the drain at stop.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "h2_test_client.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

namespace http = boost::beast::http;
using testing::eventually;
using testing::ServingRun;
using testing::asio::ip::tcp;

struct Http1Client {
  explicit Http1Client(std::uint16_t port) : socket(io) {
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
  }

  http::response<http::string_body> exchange(
      http::verb method, const std::string& target, std::string body = {},
      std::vector<std::pair<std::string, std::string>> fields = {}) {
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (auto& [n, v] : fields) request.insert(n, v);
    if (!body.empty()) request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    return read_reply(method == http::verb::head);
  }

  http::response<http::string_body> read_reply(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.skip(head);  // a reply to HEAD has no body whatever its length says
    http::read(socket, buffer, parser);
    return parser.release();
  }

  // True when the server has closed the connection: a read ends without data.
  bool closed_by_server() { return testing::closed_by_server(socket); }

  // Bytes that have arrived and not been read.
  std::size_t pending() { return socket.available(); }

  boost::asio::io_context io;
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

std::string header_of(const testing::H2TestClient::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

TEST(ServingHttp1, RequestsShareOnePersistentConnection) {
  ServingRun run(L"http1");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  Http1Client client(port);
  auto echo = client.exchange(http::verb::post, "/echo", "hello there");
  EXPECT_EQ(echo.result_int(), 200u);
  EXPECT_EQ(echo.body(), "hello there");
  EXPECT_EQ(echo["x-method"], "POST");
  EXPECT_EQ(echo[http::field::content_length], "11");
  EXPECT_FALSE(echo[http::field::date].empty());
  EXPECT_TRUE(echo.keep_alive());
  // Repeated names reach the handler as separate fields, in their order.
  auto headers = client.exchange(http::verb::get, "/headers?x=1", {},
                                 {{"X-Twice", "one"}, {"X-Twice", "two"}});
  EXPECT_EQ(headers.result_int(), 200u);
  EXPECT_NE(headers.body().find("X-Twice: one\nX-Twice: two\n"), std::string::npos);
  auto missing = client.exchange(http::verb::get, "/nowhere");
  EXPECT_EQ(missing.result_int(), 404u);
  // A HEAD reply carries the length but no body.
  auto head = client.exchange(http::verb::head, "/nowhere");
  EXPECT_EQ(head.result_int(), 404u);
  EXPECT_EQ(head[http::field::content_length], "13");
  EXPECT_EQ(client.exchange(http::verb::get, "/nowhere").body(), "no such route");
}

TEST(ServingHttp1, WhenTheConnectionEndsAfterAReply) {
  ServingRun run(L"http1close");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* target;
    std::string body;
    bool stays_open;
  };
  const Case cases[] = {
      {"/echo", "read by the handler", true},
      {"/ignore", "", true},
      {"/ignore", "left unread by the handler", false},
      {"/close", "", false},  // the reply says "connection: close"
  };
  for (const auto& c : cases) {
    Http1Client client(port);
    auto reply = client.exchange(http::verb::post, c.target, c.body);
    EXPECT_EQ(reply.result_int(), 200u) << c.target;
    EXPECT_EQ(reply.keep_alive(), c.stays_open) << c.target << " " << c.body;
    if (!c.stays_open) {
      EXPECT_TRUE(client.closed_by_server()) << c.target;
    }
  }
  // The client asks for the close.
  Http1Client client(port);
  auto reply = client.exchange(http::verb::get, "/ignore", {}, {{"Connection", "close"}});
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(client.closed_by_server());
}

TEST(ServingHttp1, MalformedFramingGetsTheServersOwnAnswer) {
  ServingRun run(L"http1bad");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    std::string bytes;
    std::string reply_start;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"\x01\x02\x03 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /echo HTTP/1.1\r\nHost: x\r\n", ""},  // the client stops in the middle of the head
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    boost::asio::write(socket, boost::asio::buffer(c.bytes));
    socket.shutdown(tcp::socket::shutdown_send);
    std::string reply;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
    EXPECT_EQ(reply.substr(0, c.reply_start.size()), c.reply_start) << c.bytes.substr(0, 40);
    if (c.reply_start.empty()) {
      EXPECT_EQ(reply, "");
    }
  }
}

TEST(ServingHttp2, SeveralStreamsOnOneConnection) {
  ServingRun run(L"http2");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  testing::H2TestClient client(port);
  ASSERT_TRUE(client.connected());
  const std::string big(300000, 'b');  // beyond the first windows: the body is read as it comes
  const auto echo =
      client.request("POST", "/echo", {{"content-length", std::to_string(big.size())}}, big);
  const auto headers = client.request("GET", "/headers", {{"x-twice", "one"}, {"x-twice", "two"}});
  const auto close = client.request("GET", "/close");
  const auto ignore = client.request("POST", "/ignore", {}, std::string(200000, 'i'));
  ASSERT_TRUE(client.run_until_closed({echo, headers, close, ignore}));
  EXPECT_EQ(client.response(echo).status, 200);
  EXPECT_EQ(client.response(echo).body.size(), big.size());
  EXPECT_EQ(client.response(echo).body, big);
  EXPECT_EQ(header_of(client.response(echo), "x-method"), "POST");
  EXPECT_EQ(header_of(client.response(echo), "content-length"), std::to_string(big.size()));
  EXPECT_NE(client.response(headers).body.find("x-twice: one\nx-twice: two\n"), std::string::npos);
  // The connection-specific field of a reply is left out on HTTP/2.
  EXPECT_EQ(client.response(close).status, 200);
  EXPECT_EQ(header_of(client.response(close), "connection"), "<none>");
  EXPECT_EQ(client.response(close).body, "closing");
  EXPECT_EQ(client.response(ignore).body, "ignored");
  // The connection still serves after an unread body.
  const auto again = client.request("GET", "/nowhere");
  ASSERT_TRUE(client.run_until_closed({again}));
  EXPECT_EQ(client.response(again).status, 404);
  EXPECT_FALSE(client.goaway_received());
}

TEST(ServingDrain, StopWhileRequestsAreInProgress) {
  auto& gate = testing::hold_gate();
  gate.waiting = 0;
  gate.released = false;
  ServingRun run(L"drain");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);

  Http1Client busy(port);  // a request in progress at the stop
  http::request<http::string_body> hold{http::verb::get, "/hold", 11};
  hold.set(http::field::host, "127.0.0.1");
  http::write(busy.socket, hold);
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));

  Http1Client idle(port);  // an idle keep-alive connection
  EXPECT_EQ(idle.exchange(http::verb::get, "/nowhere").result_int(), 404u);

  testing::H2TestClient h2(port);  // an HTTP/2 connection with no open stream
  const auto first = h2.request("GET", "/nowhere");
  ASSERT_TRUE(h2.run_until_closed({first}));

  run.stop();
  ASSERT_TRUE(eventually([] { return testing::StatusRecorder::get().saw(SERVICE_STOP_PENDING); }));
  EXPECT_TRUE(idle.closed_by_server());  // at once, while the other request still waits
  EXPECT_TRUE(h2.run_until_eof());
  EXPECT_TRUE(h2.goaway_received());
  // The listener is closed: the system refuses new connections.
  EXPECT_TRUE(eventually([&] {
    boost::asio::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    return ec == boost::asio::error::connection_refused;
  }));
  // The drain waits for the request in progress; the key still names the port.
  EXPECT_EQ(busy.pending(), 0u);
  EXPECT_FALSE(run.finished());
  EXPECT_EQ(testing::read_port(run.key()), port);

  gate.released = true;
  auto reply = busy.read_reply();
  EXPECT_EQ(reply.result_int(), 200u);
  EXPECT_EQ(reply.body(), std::string(100000, 'h'));
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(busy.closed_by_server());
  run.join();
  ASSERT_TRUE(run.outcome() && *run.outcome());
  EXPECT_FALSE(testing::read_port(run.key()));
}

TEST(ServingDrain, ClosesWhatIsLeftAfterTheLimit) {
  auto& gate = testing::hold_gate();
  gate.waiting = 0;
  gate.released = false;
  ServingRun run(L"drainlimit", std::chrono::milliseconds(300));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  Http1Client busy(port);
  http::request<http::string_body> hold{http::verb::get, "/hold", 11};
  hold.set(http::field::host, "127.0.0.1");
  http::write(busy.socket, hold);
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  run.stop();
  run.join();
  ASSERT_TRUE(run.outcome() && *run.outcome());
  EXPECT_FALSE(testing::read_port(run.key()));
  EXPECT_TRUE(busy.closed_by_server());
  gate.released = true;
}

}  // namespace
}  // namespace corvane
