// The serving layer with Wine clients: HTTP/1.1 through Beast's client side, HTTP/2 through
// nghttp2's client session, raw sockets for malformed framing, and the drain at stop.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "h2_raw_client.h"
#include "h2_test_client.h"
#include "service/hub/helper_request.h"
#include "service/hub/replies.h"
#include "service/peer/header_budget.h"
#include "service/peer/settings_ack_filter.h"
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
    // A server that never answers fails the test instead of holding it (generous: the machine is
    // shared).
    const DWORD timeout_ms = 60000;
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      setsockopt(socket.native_handle(), SOL_SOCKET, option,
                 reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    }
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
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(socket, buffer, parser);
    return parser.release();
  }

  // True when the server has closed the connection: nothing came after the last reply read (the
  // parser may have read ahead into `buffer`), and a read ends without data.
  bool closed_by_server() { return buffer.size() == 0 && testing::closed_by_server(socket); }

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

// The head of a request to the test server, with `fields` (each ending in CRLF) and the blank line.
std::string head(const std::string& request_line, const std::string& fields = {}) {
  return request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

std::string with_body(const std::string& request_line, const std::string& body) {
  return head(request_line, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// One chunk of `size` bytes, without the last chunk: the body goes on.
std::string chunk(std::size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'c') + "\r\n";
}

// `piece` `count` times over.
std::string times(const std::string& piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

const std::string kChunked = "Transfer-Encoding: chunked\r\n";

TEST(ServingHttp1, WhenTheConnectionEndsAfterAReply) {
  ServingRun run(L"http1close");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::string request;
    bool says_close;  // the reply carries "connection: close"
    bool stays_open;  // the next request on the connection is answered
  };
  // A body the handler leaves unread is read past, up to 64 KiB; beyond that the connection ends.
  const Case cases[] = {
      {"body read by the handler", with_body("POST /echo", "read by the handler"), false, true},
      {"no body", head("POST /ignore"), false, true},
      {"unread body", with_body("POST /ignore", "left unread by the handler"), false, true},
      {"unread body of 64 KiB", with_body("POST /ignore", std::string(65536, 'u')), false, true},
      {"unread chunked body", head("POST /ignore", kChunked) + chunk(5) + "0\r\n\r\n", false, true},
      {"declared above 64 KiB", head("POST /ignore", "Content-Length: 65537\r\n"), true, false},
      {"chunked body above 64 KiB", head("POST /ignore", kChunked) + chunk(40000) + chunk(40000),
       false, false},
      // What is read past counts on the wire, framing included: 20000 one-byte chunks are 120 KB.
      // The request behind them is not answered.
      {"one-byte chunks above 64 KiB on the wire",
       head("POST /ignore", kChunked) + times(chunk(1), 20000) + "0\r\n\r\n" + head("GET /ignore"),
       false, false},
      // Without a 100 Continue the client need not send the body at all.
      {"unread body the client waits to send",
       head("POST /ignore", "Content-Length: 10\r\nExpect: 100-continue\r\n"), true, false},
      {"reply that says close", head("POST /close"), true, false},
      {"client that asks for the close", head("GET /ignore", "Connection: close\r\n"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Http1Client client(port);
    boost::asio::write(client.socket, boost::asio::buffer(c.request));
    auto reply = client.read_reply();
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_EQ(reply.keep_alive(), !c.says_close);
    if (c.stays_open) {
      EXPECT_EQ(client.exchange(http::verb::get, "/nowhere").result_int(), 404u);
    } else {
      EXPECT_TRUE(client.closed_by_server());
    }
  }
}

// The request pipeline of the loopback API, with bodies that tell what they were given.
RequestHandler helper_api_handler(BlockingPool& pool, std::atomic<int>* pings = nullptr) {
  RouteBodies bodies{
      [pings](PingParams p) {
        if (pings) ++*pings;
        return text_reply("ping " + p.coreSha256);
      },
      [](StartParams) { return text_reply("started"); },
      [](StopParams) { return text_reply("stopped"); },
  };
  return make_helper_request_handler(pool, std::move(bodies));
}

// The request pipeline of the loopback API behind the serving layer.
TEST(ServingHelperApi, EveryWellFormedHeadIsAnsweredByItsRoute) {
  BlockingPool pool;
  ServingRun run(L"helperapi", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2, helper_api_handler(pool));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::string json = "Content-Type: application/json\r\n";
  const std::string huge = "Content-Length: 2000000\r\n";
  struct Case {
    const char* what;
    std::string request;
    unsigned status;
    std::optional<std::string> body;  // none: whatever the helper log holds
    bool closes;                      // "connection: close", and the connection ends
  };
  // clang-format off
  const Case cases[] = {
      // Declared lengths above what the server reads are the routes' to answer.
      {"start declaring 2000000 bytes", head("POST /start", json + huge),
       413, R"({"code":"invalidRequest","message":"request body exceeds 4096 bytes"})", true},
      {"ping declaring 2000000 bytes", head("GET /ping?coreSha256=big", huge),
       200, "ping big", true},
      {"logs declaring 2000000 bytes", head("GET /logs", huge), 200, std::nullopt, true},
      // Refusals that do not close read past the body the route left unread.
      {"chunked start", head("POST /start", json + kChunked) + chunk(4) + "0\r\n\r\n",
       411, R"({"code":"invalidRequest","message":"request body length is required"})", false},
      {"stop with a text body",
       head("POST /stop", "Content-Type: text/plain\r\nContent-Length: 4\r\n") + "text",
       500, R"({"code":"internalError","message":"unhandled Helper request rejection"})", false},
      {"unknown path with a body", with_body("GET /nowhere", "body"),
       404, R"({"code":"notFound","message":"Helper endpoint not found"})", false},
      {"ping posted with a body", with_body("POST /ping?coreSha256=a", "body"),
       405, R"({"code":"invalidRequest","message":"Helper endpoint does not accept this method"})",
       false},
      {"bad ping query with a body", with_body("GET /ping?x=1", "body"),
       400, R"({"code":"invalidRequest","message":"invalid ping query"})", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Http1Client client(port);
    // The next request follows at once, so it is parsed only if the body was read past exactly.
    const std::string next = c.closes ? "" : head("GET /ping?coreSha256=next");
    boost::asio::write(client.socket, boost::asio::buffer(c.request + next));
    auto reply = client.read_reply();
    EXPECT_EQ(reply.result_int(), c.status);
    if (c.body) {
      EXPECT_EQ(reply.body(), *c.body);
    }
    EXPECT_EQ(reply.keep_alive(), !c.closes);
    if (c.closes) {
      EXPECT_EQ(reply[http::field::connection], "close");
      EXPECT_TRUE(client.closed_by_server());
    } else {
      auto after = client.read_reply();
      EXPECT_EQ(after.result_int(), 200u);
      EXPECT_EQ(after.body(), "ping next");
    }
  }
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

// A client that sends its body at once, before it reads the reply, while the server closes the
// connection after that reply: the client reads the whole reply and then a clean end, not a reset
// (on Windows a reset throws away what the client has received and not yet read).
TEST(ServingHelperApi, AClientStillSendingReadsTheReplyAndACleanEnd) {
  BlockingPool pool;
  ServingRun run(L"helperlinger", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2,
                 helper_api_handler(pool));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::string eager(2000000, 'e');
  const std::string declared = "Content-Length: 2000000\r\n";
  struct Case {
    const char* what;
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {"start declaring 2000000 bytes",
       head("POST /start", "Content-Type: application/json\r\n" + declared) + eager, 413},
      {"forbidden origin", head("POST /stop", "Origin: http://example.test\r\n" + declared) + eager,
       403},
      {"chunked body past what is read past", head("GET /nowhere", kChunked) + chunk(2000000), 404},
      {"malformed head", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n" + eager, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Http1Client client(port);
    boost::system::error_code sent;
    std::jthread sender(
        [&] { boost::asio::write(client.socket, boost::asio::buffer(c.request), sent); });
    EXPECT_EQ(client.read_reply().result_int(), c.status);
    char byte;
    boost::system::error_code end;
    client.socket.read_some(boost::asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, boost::asio::error::eof) << end.message();
    sender.join();
    EXPECT_FALSE(sent) << sent.message();  // the server took the whole body
  }
}

// A line of chunk framing that never ends, after the head of a request whose body the server
// reads past: the server holds no more of it than its read buffer, and ends the connection, within
// seconds of the start. (A connection the server kept would hold its place for good, and look
// freshest of all to the choice of whom to end to make room.)
TEST(ServingHttp1, BoundsWhatOneConnectionHolds) {
  ServingRun run(L"http1bounds");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::string start;  // the line goes on with 'a' from here
  };
  const Case cases[] = {
      {"chunk size", head("POST /nope", kChunked)},
      {"chunk extension", head("POST /nope", kChunked) + "1;"},
      {"trailer field", head("POST /nope", kChunked) + "0\r\nx-t: "},
  };
  constexpr std::size_t kLine = std::size_t{32} << 20;
  const std::string filler(64 * 1024, 'a');
  // The server ends each connection in a moment; the client's send gives up only after this long
  // without taking a byte, and that must not be what ends it.
  constexpr auto kEndsWithin = std::chrono::seconds(20);
  const std::size_t before = testing::peak_working_set();
  // All open at once, so that what each connection holds adds up.
  std::vector<std::unique_ptr<Http1Client>> clients;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Http1Client& client = *clients.emplace_back(std::make_unique<Http1Client>(port));
    const DWORD send_timeout_ms = std::chrono::milliseconds(kEndsWithin).count();
    setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<const char*>(&send_timeout_ms), sizeof send_timeout_ms);
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    boost::asio::write(client.socket, boost::asio::buffer(c.start), ec);
    std::size_t sent = 0;
    while (!ec && sent < kLine) {
      sent += boost::asio::write(client.socket, boost::asio::buffer(filler), ec);
    }
    EXPECT_LT(sent, kLine);  // the server stopped taking the line
    EXPECT_NE(ec, boost::asio::error::timed_out) << "the server kept the connection";
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEndsWithin);
  }
  EXPECT_LT(testing::peak_working_set() - before, std::size_t{16} << 20);
}

// A stop that comes while a reply is being written: the reply is finished, then the connection
// ends without taking the request behind it, whether the server has read that request already or
// it comes after part of the reply. The end is clean: a reset would throw away the reply's tail
// still on its way out (and on Windows what the client has received and not yet read).
TEST(ServingDrain, StopDuringAReplyEndsTheConnectionAfterIt) {
  for (const bool sent_later : {false, true}) {
    SCOPED_TRACE(sent_later ? "second request sent after part of the reply"
                            : "second request sent with the first");
    // One worker runs the stop of each connection in the order the connections came, so the close
    // of the idle connection that came second shows that the busy one has had its stop too.
    ServingRun run(L"drainwrite", std::chrono::seconds(60), {}, "S-1-5-21-1-2-3-1001", 1);
    const std::uint16_t port = run.wait_running();
    ASSERT_NE(port, 0);
    Http1Client busy(port);
    if (sent_later) {
      boost::asio::write(busy.socket, boost::asio::buffer(head("GET /large")));
      while (busy.buffer.size() < 64 * 1024) {
        busy.buffer.commit(busy.socket.read_some(busy.buffer.prepare(64 * 1024)));
      }
      boost::asio::write(busy.socket, boost::asio::buffer(head("GET /nowhere")));
    } else {
      boost::asio::write(busy.socket,
                         boost::asio::buffer(head("GET /large") + head("GET /nowhere")));
      ASSERT_TRUE(eventually([&] { return busy.pending() > 0; }));  // the reply is being written
    }
    Http1Client idle(port);
    EXPECT_EQ(idle.exchange(http::verb::get, "/nowhere").result_int(), 404u);
    run.stop();
    EXPECT_TRUE(idle.closed_by_server());
    http::response_parser<http::string_body> reply;
    reply.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code cut;
    http::read(busy.socket, busy.buffer, reply, cut);
    EXPECT_FALSE(cut) << cut.message() << " after " << reply.get().body().size() << " bytes";
    EXPECT_EQ(reply.get().result_int(), 200u);
    EXPECT_EQ(reply.get().body().size(), std::size_t{16} << 20);
    EXPECT_EQ(busy.buffer.size(), 0u);  // nothing came after the reply
    char byte;
    boost::system::error_code end;
    busy.socket.read_some(boost::asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, boost::asio::error::eof) << end.message();
    busy.socket.close();
    run.join();
    ASSERT_TRUE(run.outcome() && *run.outcome());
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

// A stream answered before its body was read gives the unread bytes back to the connection's flow
// control, those that came before the reply and those that come after it: with more than the
// connection's window (1 MiB) sent to such streams, a client that keeps to the windows still gets
// its next request through.
TEST(ServingHttp2, AnUnreadBodyGivesItsBytesBackToTheConnection) {
  ServingRun run(L"h2unread");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::size_t requests;
    std::size_t body_size;
    bool after_the_reply;  // the body is sent once the reply has come, not with the request
  };
  const Case cases[] = {
      // Each request whole in one read of the server, before its handler runs.
      {"bodies that come with their requests", 70, 16000, false},
      {"bodies sent after the replies", 3, 400000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.requests * c.body_size, std::size_t{1048576});
    testing::H2RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string body(c.body_size, 'u');
    const std::string ignore = testing::request_block("/ignore", "POST");
    std::int32_t id = 1;
    for (std::size_t i = 0; i < c.requests; ++i, id += 2) {
      SCOPED_TRACE(i);
      const std::string headers = testing::H2RawClient::request_frames(id, ignore, true);
      if (c.after_the_reply) {
        ASSERT_TRUE(client.send(headers));
        ASSERT_TRUE(client.run_until_closed(id));
        ASSERT_TRUE(client.send_body(id, body));
      } else {
        ASSERT_TRUE(client.send_body(id, body, headers));
        ASSERT_TRUE(client.run_until_closed(id));
      }
      EXPECT_EQ(client.stream(id).status, 200);
      EXPECT_EQ(client.stream(id).body, "ignored");
    }
    const std::string echoed(100000, 'e');
    ASSERT_TRUE(client.send_body(
        id, echoed,
        testing::H2RawClient::request_frames(id, testing::request_block("/echo", "POST"), true)));
    ASSERT_TRUE(client.run_until_closed(id));
    EXPECT_EQ(client.stream(id).status, 200);
    EXPECT_EQ(client.stream(id).body, echoed);
    EXPECT_FALSE(client.goaway_received());
  }
}

// What one connection can make the server hold: header lists within the advertised 16 MiB, per
// stream and for all streams not yet answered together, and at most 100 open streams.
TEST(ServingHttp2, BoundsWhatOneConnectionHolds) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"h2bounds");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  testing::H2RawClient client(port);
  ASSERT_TRUE(client.connected());
  const auto has_stream_limit = [](testing::H2RawClient& c) {
    return c.server_settings().count(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) > 0;
  };
  ASSERT_TRUE(client.run_until([&] { return has_stream_limit(client); }));
  EXPECT_EQ(client.server_settings().at(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 16777216u);
  EXPECT_EQ(client.server_settings().at(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), 100u);

  // 64 KB on the wire that decode into about 242 MB: refused without being kept, and the
  // connection goes on.
  const std::size_t before = testing::peak_working_set();
  ASSERT_TRUE(client.send_request(1, testing::flooded_request_block("/nowhere", 4000, 60000)));
  ASSERT_TRUE(client.run_until_closed(1));
  EXPECT_EQ(client.stream(1).status, 431);
  EXPECT_LT(testing::peak_working_set() - before, std::size_t{64} << 20);
  ASSERT_TRUE(client.send_request(3, testing::request_block("/nowhere")));
  ASSERT_TRUE(client.run_until_closed(3));
  EXPECT_EQ(client.stream(3).status, 404);

  // Two header lists of 12 MB: each within the bound, past it together while the first waits
  // for its reply; once that is out, another fits again.
  const std::size_t twelve_mb = 12000000 / testing::filler_field_size(4000);
  ASSERT_TRUE(client.send_request(5, testing::flooded_request_block("/hold", 4000, twelve_mb)));
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  ASSERT_TRUE(client.send_request(7, testing::flooded_request_block("/nowhere", 4000, twelve_mb)));
  ASSERT_TRUE(client.run_until_closed(7));
  EXPECT_EQ(client.stream(7).status, 431);
  gate.released = true;
  ASSERT_TRUE(client.run_until_closed(5));
  EXPECT_EQ(client.stream(5).status, 200);
  ASSERT_TRUE(client.send_request(9, testing::flooded_request_block("/nowhere", 4000, twelve_mb)));
  ASSERT_TRUE(client.run_until_closed(9));
  EXPECT_EQ(client.stream(9).status, 404);
  EXPECT_FALSE(client.goaway_received());

  // 101 requests that wait, on a new connection, sent before its client acknowledges the
  // settings or after, whatever acknowledgements it sends: the last is refused alone, the others
  // are served.
  const std::string ack{0, 0, 0, 4, 1, 0, 0, 0, 0};
  const std::string ack_reserved_bit{0, 0, 0, 4, 1, '\x80', 0, 0, 0};
  struct Acknowledgements {
    const char* what;
    std::string with_the_preface;
    bool acknowledged;  // the client's acknowledgements of both settings frames
    std::string after;
  };
  const Acknowledgements cases[] = {
      {"before the acknowledgement", "", false, ""},
      {"after the acknowledgement", "", true, ""},
      {"after one more sent with the preface", ack, true, ""},
      {"after three", "", true, ack},
      {"after one more with the reserved bit set", "", true, ack_reserved_bit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::fresh_hold_gate();
    testing::H2RawClient busy(port);
    ASSERT_TRUE(busy.send(c.with_the_preface));
    if (c.acknowledged) {
      ASSERT_TRUE(busy.run_until([&] { return has_stream_limit(busy); }));
    }
    ASSERT_TRUE(busy.send(c.after));
    for (std::int32_t id = 1; id <= 201; id += 2) {
      ASSERT_TRUE(busy.send_request(id, testing::request_block("/hold")));
    }
    ASSERT_TRUE(busy.run_until_closed(201));
    EXPECT_EQ(busy.stream(201).reset, NGHTTP2_REFUSED_STREAM);
    ASSERT_TRUE(eventually([&] { return gate.waiting == 100; }));
    gate.released = true;
    for (std::int32_t id = 1; id < 201; id += 2) {
      ASSERT_TRUE(busy.run_until_closed(id)) << id;
      EXPECT_EQ(busy.stream(id).status, 200) << id;
    }
    EXPECT_FALSE(busy.goaway_received());
  }
}

// A stream reset while its handler runs leaves the handler running: the handlers of a connection
// count against its stream limit until they are done, reset or not, so a client cannot pile up
// handlers by resetting its streams and opening new ones.
TEST(ServingHttp2, HandlersOfResetStreamsCountAgainstTheStreamLimit) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"h2resetheld");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  testing::H2RawClient client(port);
  for (std::int32_t id = 1; id <= 199; id += 2) {
    ASSERT_TRUE(client.send_request(id, testing::request_block("/hold")));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == 100; }));
  for (std::int32_t id = 1; id <= 199; id += 2) {
    ASSERT_TRUE(client.send(testing::H2RawClient::reset_frame(id)));
  }
  ASSERT_TRUE(client.send_request(201, testing::request_block("/nowhere")));
  ASSERT_TRUE(client.run_until_closed(201));
  EXPECT_EQ(client.stream(201).reset, NGHTTP2_REFUSED_STREAM);
  EXPECT_EQ(client.stream(201).status, 0);
  // Once the handlers are done, new streams are served again: each is refused until then.
  gate.released = true;
  std::int32_t id = 201;
  EXPECT_TRUE(eventually([&] {
    id += 2;
    return client.send_request(id, testing::request_block("/nowhere")) &&
           client.run_until_closed(id) && client.stream(id).status == 404;
  }));
  EXPECT_FALSE(client.goaway_received());
}

// A header list takes its listed bytes from its connection's account and what it occupies from
// the server's, or nothing from either, and gives them back when its holder is dropped, wherever
// the holder has moved.
TEST(ServingHttp2, AHeaderListTakesFromItsConnectionAndTheServerOrFromNeither) {
  HeaderBudget server(100);
  auto first = std::make_shared<HeaderBudget>(60);
  auto second = std::make_shared<HeaderBudget>(60);
  {
    HeaderHold a(first, &server);
    HeaderHold b(second, &server);
    EXPECT_TRUE(a.add(60, 50));
    EXPECT_FALSE(a.add(1, 0));    // past its connection's limit
    EXPECT_FALSE(b.add(10, 51));  // past the server's
    EXPECT_EQ(second->held(), 0u);
    EXPECT_TRUE(b.add(10, 50));
    EXPECT_EQ(server.held(), 100u);
    b.give_back_stored(30);  // a block freed while the list is still held
    EXPECT_EQ(server.held(), 70u);
    EXPECT_EQ(second->held(), 10u);
    HeaderHold moved = std::move(a);
    a.release();
    EXPECT_EQ(first->held(), 60u);
    EXPECT_EQ(server.held(), 70u);
  }
  EXPECT_EQ(first->held(), 0u);
  EXPECT_EQ(second->held(), 0u);
  EXPECT_EQ(server.held(), 0u);
}

// What reaches the HTTP/2 session of what a client sends: all of it but the SETTINGS
// acknowledgements after the first (the second is the one of the server's stream limit), wherever
// the reads split the frames.
TEST(ServingHttp2, OnlyTheStreamLimitsAcknowledgementIsLeftOut) {
  // One frame with a payload of fewer than 256 bytes.
  const auto frame = [](char type, char flags, char stream, const std::string& payload) {
    const auto size = static_cast<char>(payload.size());
    return std::string{0, 0, size, type, flags, 0, 0, 0, stream} + payload;
  };
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string ack = frame(4, 1, 0, "");
  // The reserved bit of the stream identifier is the receiver's to ignore: still an
  // acknowledgement.
  const std::string ack_reserved_bit = std::string{0, 0, 0, 4, 1, '\x80', 0, 0, 0};
  // One that the session refuses as a connection error, so it acknowledges nothing.
  const std::string ack_on_a_stream = frame(4, 1, 1, "");
  const std::string settings = frame(4, 0, 0, std::string("\0\3\0\0\0\x64", 6));
  const std::string ack_with_payload = frame(4, 1, 0, std::string(6, '\0'));
  // A payload that holds the bytes of an acknowledgement is not looked into.
  const std::string headers = frame(1, 5, 1, "hh" + ack + "hh");
  const std::string ping = frame(6, 0, 0, std::string(8, 'p'));
  struct Case {
    const char* what;
    std::string sent;
    std::string passed;
  };
  const Case cases[] = {
      {"acknowledgements among frames", preface + settings + ack + headers + ack + ping + ack,
       preface + settings + ack + headers + ping},
      {"an acknowledgement with a payload is the session's to refuse",
       preface + ack_with_payload + ack + ack, preface + ack_with_payload + ack},
      {"no acknowledgement", preface + settings + headers + ping,
       preface + settings + headers + ping},
      {"the second acknowledgement with the reserved bit set",
       preface + settings + ack + ack_reserved_bit + headers, preface + settings + ack + headers},
      {"the first with the reserved bit set", preface + ack_reserved_bit + ack + ping,
       preface + ack_reserved_bit + ping},
      {"an acknowledgement with the preface, before the server's settings",
       preface + ack + settings + ack + ack + headers, preface + ack + settings + headers},
      {"three acknowledgements", preface + settings + ack + ack + ack + ping,
       preface + settings + ack + ping},
      {"an acknowledgement on a stream is the session's to refuse",
       preface + ack_on_a_stream + ack + ack, preface + ack_on_a_stream + ack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.sent.data());
    std::vector<std::vector<std::size_t>> splits = {{}};  // where one read ends and the next begins
    for (std::size_t at = 1; at < c.sent.size(); ++at) splits.push_back({at});
    std::vector<std::size_t> every_byte;
    for (std::size_t at = 1; at < c.sent.size(); ++at) every_byte.push_back(at);
    splits.push_back(every_byte);
    for (const auto& split : splits) {
      SettingsAckFilter filter(1);
      std::string passed;
      const auto pass = [&](const std::uint8_t* run, std::size_t n) {
        passed.append(reinterpret_cast<const char*>(run), n);
        return true;
      };
      std::size_t from = 0;
      for (std::size_t to : split) {
        EXPECT_TRUE(filter.feed(bytes + from, to - from, pass));
        from = to;
      }
      EXPECT_TRUE(filter.feed(bytes + from, c.sent.size() - from, pass));
      EXPECT_EQ(passed, c.passed) << split.size() << " splits, the first at "
                                  << (split.empty() ? 0 : split[0]);
    }
  }
}

// Sends `block` to /nowhere on fresh streams of `client` until one is answered 404: the header
// bytes of requests that have just ended are given back a moment after their handlers return.
bool fits_eventually(testing::H2RawClient& client, std::int32_t& id, const std::string& block) {
  return eventually([&] {
    id += 2;
    return client.send_request(id, block) && client.run_until_closed(id) &&
           client.stream(id).status == 404;
  });
}

// What all connections together can make the server hold: the header lists of requests not yet
// done stay within one budget for the whole server, and a stream reset while its handler holds the
// request still counts, on its connection and in that budget, until the handler is done.
TEST(ServingHttp2, BoundsWhatAllConnectionsHold) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"h2budget");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::size_t twelve_mb = 12000000 / testing::filler_field_size(4000);
  const std::string twelve_mb_nowhere = testing::flooded_request_block("/nowhere", 4000, twelve_mb);

  // One connection: a reset stream whose handler still runs keeps its bytes on the account.
  {
    testing::H2RawClient client(port);
    ASSERT_TRUE(client.send_request(1, testing::flooded_request_block("/hold", 4000, twelve_mb)));
    ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
    ASSERT_TRUE(client.send(testing::H2RawClient::reset_frame(1)));
    ASSERT_TRUE(client.send_request(3, twelve_mb_nowhere));
    ASSERT_TRUE(client.run_until_closed(3));
    EXPECT_EQ(client.stream(3).status, 431);
    gate.released = true;
    std::int32_t id = 3;
    EXPECT_TRUE(fits_eventually(client, id, twelve_mb_nowhere));
  }

  // Many connections, each with a request whose header list is 15 MiB (31 KB on the wire; in
  // memory the fields take 16 MB) and that waits: four fit in the budget, the others are refused,
  // and the server's memory stays within a little more than the budget.
  testing::fresh_hold_gate();
  const std::string fifteen_mib = testing::flooded_request_block("/hold", 4000, 3900);
  const std::size_t before = testing::peak_working_set();
  std::vector<std::unique_ptr<testing::H2RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    auto& client = *clients.emplace_back(std::make_unique<testing::H2RawClient>(port));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_request(1, fifteen_mib));
    if (i < 4) {
      ASSERT_TRUE(eventually([&] { return gate.waiting == i + 1; }));
    } else {
      ASSERT_TRUE(client.run_until_closed(1));
      EXPECT_EQ(client.stream(1).status, 431);
    }
  }
  EXPECT_LT(testing::peak_working_set() - before, std::size_t{128} << 20);
  // Resetting the waiting streams frees nothing while their handlers still hold the requests.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(clients[i]->send(testing::H2RawClient::reset_frame(1)));
  auto& other = *clients[4];
  ASSERT_TRUE(other.send_request(3, twelve_mb_nowhere));
  ASSERT_TRUE(other.run_until_closed(3));
  EXPECT_EQ(other.stream(3).status, 431);
  gate.released = true;
  std::int32_t id = 3;
  EXPECT_TRUE(fits_eventually(other, id, twelve_mb_nowhere));
  for (auto& client : clients) EXPECT_FALSE(client->goaway_received());
}

// Header lists of many small fields: each takes several times in memory what RFC 9113 counts for
// it (two strings and a place in a vector against name, value and 32 bytes). The lists of 15
// connections fill the server's header budget as RFC 9113 counts.
struct SmallFields {
  const char* what;
  std::string name;
  std::string value;
  std::size_t references;  // per list
};
void PrintTo(const SmallFields& fields, std::ostream* out) { *out << fields.what; }
class ServingHttp2Memory : public ::testing::TestWithParam<SmallFields> {};

// The server's header budget bounds what the waiting requests of all connections occupy in memory,
// whatever their fields are like. One process per case: the peak of one is no measure for the next.
TEST_P(ServingHttp2Memory, TheHeaderBudgetBoundsTheMemoryOfTheHeaderLists) {
  const SmallFields& c = GetParam();
  constexpr int kConnections = 15;
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"h2occupied");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::string block = testing::repeated_field_block("/hold", c.name, c.value, c.references);
  const std::size_t before = testing::peak_working_set();
  std::atomic<int> refused{0}, lost{0};
  std::vector<int> statuses(kConnections);
  std::vector<std::jthread> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      testing::H2RawClient client(port);
      if (!client.send_request(1, block) || !client.run_until_closed(1)) {
        ++lost;
        return;
      }
      statuses[i] = client.stream(1).status;
      if (statuses[i] == 431) ++refused;
    });
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting + refused + lost == kConnections; },
                         std::chrono::minutes(2)));
  const std::size_t grown = testing::peak_working_set() - before;
  gate.released = true;
  clients.clear();
  EXPECT_EQ(lost, 0);
  EXPECT_GE(gate.waiting, 1);
  EXPECT_EQ(gate.waiting + refused, kConnections);
  for (int status : statuses) EXPECT_TRUE(status == 200 || status == 431) << status;
  EXPECT_LT(grown, kServerHeaderBudget + kServerHeaderBudget / 4) << grown / (1 << 20) << " MiB";
}

INSTANTIATE_TEST_SUITE_P(
    SmallFields, ServingHttp2Memory,
    ::testing::Values(SmallFields{"OneLetterFields", "a", "b", 131082},
                      // just too long to be kept inside the string itself
                      SmallFields{"SixteenByteValues", "a", std::string(16, 'v'), 91000}),
    [](const ::testing::TestParamInfo<SmallFields>& info) { return info.param.what; });

// A connection that fails on what its client sends says why before it ends: a GOAWAY with the
// error code, and then it goes on reading what the client still sends until the client ends its
// side, so that it ends with a FIN, not a reset (on Windows a reset would throw the GOAWAY away
// before the client reads it). A header list within the announced limit is not refused for the
// number of frames it comes in.
TEST(ServingHttp2, AReceiveErrorEndsTheConnectionWithAGoaway) {
  ServingRun run(L"h2goaway");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::string kilobyte_fields = testing::request_block("/ping");
  for (int i = 0; i < 146; ++i) {
    testing::hpack_literal(kilobyte_fields, "x-field-" + std::to_string(i), std::string(1000, 'k'));
  }
  std::string two_kilobytes = testing::request_block("/ping");
  testing::hpack_literal(two_kilobytes, "x-field", std::string(2000, 't'));
  struct Case {
    const char* what;
    std::string sent;
    int status;                           // of stream 1, when it is answered
    std::optional<std::uint32_t> goaway;  // the error code, when the connection ends
  };
  const Case cases[] = {
      {"148 KB of header fields in HEADERS and 9 CONTINUATION frames",
       testing::H2RawClient::request_frames(1, kilobyte_fields), 404, std::nullopt},
      {"a header block in more CONTINUATION frames than a list within the limit needs",
       testing::H2RawClient::request_frames(1, two_kilobytes, false, 1), 0,
       NGHTTP2_ENHANCE_YOUR_CALM},
      {"a request on stream 0", testing::H2RawClient::request_frames(0, two_kilobytes), 0,
       NGHTTP2_PROTOCOL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::H2RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.sent));
    if (!c.goaway) {
      EXPECT_TRUE(client.run_until_closed(1));
      EXPECT_EQ(client.stream(1).status, c.status);
      EXPECT_FALSE(client.goaway_received());
      continue;
    }
    EXPECT_TRUE(client.run_until([&] { return client.goaway_received(); }));
    EXPECT_EQ(client.goaway_error(), c.goaway);
    // A server that has closed answers these with a reset.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(client.send(std::string(16384, 's'))) << i;
    client.shutdown_send();
    EXPECT_FALSE(client.run_until([] { return false; }));
    EXPECT_TRUE(client.ended_cleanly());
  }
}

// A request reaches the guard with the fields it was sent with, or not at all: a stream reset in
// the same write as its headers is not run, whether the guard would refuse it or not.
TEST(ServingHttp2, ResetBeforeItsHandlerRuns) {
  BlockingPool pool;
  std::atomic<int> pings{0};
  ServingRun run(L"h2reset", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2,
                 helper_api_handler(pool, &pings));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::string from_a_page = testing::request_block("/ping?coreSha256=abc");
  testing::hpack_literal(from_a_page, "origin", "http://example.com");
  const std::string from_the_app = testing::request_block("/ping?coreSha256=abc");
  testing::H2RawClient client(port);
  for (const auto& [id, block] : {std::pair{1, from_a_page}, std::pair{3, from_the_app}}) {
    ASSERT_TRUE(client.send(testing::H2RawClient::request_frames(id, block) +
                            testing::H2RawClient::reset_frame(id)));
  }
  ASSERT_TRUE(client.send_request(5, from_the_app));
  ASSERT_TRUE(client.send_request(7, from_a_page));
  ASSERT_TRUE(client.run_until_closed(5));
  ASSERT_TRUE(client.run_until_closed(7));
  EXPECT_EQ(client.stream(5).status, 200);
  EXPECT_EQ(client.stream(7).status, 403);
  EXPECT_EQ(pings, 1);
}

TEST(ServingDrain, StopWhileRequestsAreInProgress) {
  auto& gate = testing::fresh_hold_gate();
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
  // It ends as after a reply: what its client sends after the end, a request that crossed the
  // stop, say, is read and dropped for a while, not answered with a reset (which would throw away
  // the tail of a reply still on its way).
  for (int i = 0; i < 3; ++i) {
    boost::system::error_code sent;
    boost::asio::write(idle.socket, boost::asio::buffer(head("GET /nowhere")), sent);
    EXPECT_FALSE(sent) << i << ": " << sent.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(idle.pending(), 0u);  // and not answered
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

// A stop while an HTTP/2 request is in progress: the GOAWAY names the last stream the server took,
// so the client knows that stream will be answered (a GOAWAY naming 0 would tell it the request was
// never taken, and its library would drop the reply), then the whole reply comes, then a clean end
// (a reset would let a Windows client's system throw away what it has not read of the reply).
TEST(ServingDrain, StopWhileAnHttp2StreamIsInProgressAnswersIt) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"drainh2");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  testing::H2RawClient client(port);
  ASSERT_TRUE(client.send_request(1, testing::request_block("/nowhere")));
  ASSERT_TRUE(client.run_until_closed(1));
  ASSERT_TRUE(client.send_request(3, testing::request_block("/hold")));
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));

  run.stop();
  ASSERT_TRUE(client.run_until([&] { return client.goaway_received(); }));
  EXPECT_EQ(client.goaway_last_stream(), 3);
  EXPECT_EQ(client.goaway_error(), NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.stream(3).status, 0);  // the handler still waits
  EXPECT_FALSE(run.finished());

  gate.released = true;
  ASSERT_TRUE(client.run_until_closed(3));
  EXPECT_EQ(client.stream(3).status, 200);
  EXPECT_EQ(client.stream(3).reset, std::nullopt);
  EXPECT_EQ(client.stream(3).body, std::string(100000, 'h'));
  EXPECT_FALSE(client.run_until([] { return false; }));  // then the connection ends
  EXPECT_TRUE(client.ended_cleanly());
  // The client acknowledges the reply's data as it reads, so its window updates are still on
  // their way at the end: what it sends then is read and dropped for a while, not answered with a
  // reset (which comes back at once and fails the next send, or one of the acknowledgements while
  // the reply is read).
  const std::string ping = testing::H2RawClient::frame(6, 0, 0, std::string(8, 'p'));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(client.send(ping)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  client.shutdown_send();  // the client's end, and with it the connection's
  run.join();
  ASSERT_TRUE(run.outcome() && *run.outcome());
}

TEST(ServingDrain, ClosesWhatIsLeftAfterTheLimit) {
  auto& gate = testing::fresh_hold_gate();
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
