// What a connection past the limit meets when the open connections wait on their clients: the one
// that has gone longest without a byte from its client is ended to make room, over either
// protocol and in every state in which the server owes its client nothing it could send; one on
// which a handler works keeps its place; and while places are free nothing is ended, however long
// a connection waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api_test_client.h"
#include "h2_raw_client.h"
#include "service/peer/http_connection.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

using http_detail::kReplyStallTime;
using testing::eventually;
using testing::H2RawClient;
using testing::ServingRun;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A plain blocking socket to the test server that can tell, without waiting, whether the server
// has ended the connection.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : socket_(testing::detail::connect_loopback(port)) {}
  ~Peer() { closesocket(socket_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return socket_ != INVALID_SOCKET; }

  bool send(std::string_view bytes) {
    return testing::detail::send_all(socket_, bytes.data(), bytes.size());
  }

  // Reads what arrives until `done` holds on what has been received, the connection ends, or
  // `limit` passes; true when `done` held.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done(received)) {
      if (ended_ || !read_some(end)) return done(received);
    }
    return true;
  }

  // As read_until, but at no more than `bytes_per_second`, with never more than a tenth of a second
  // between two reads while bytes come, and only until `pause` is set.
  bool read_paced(const std::function<bool(const std::string&)>& done, std::size_t bytes_per_second,
                  const std::atomic<bool>& pause, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto end = start + limit;
    const std::size_t before = received.size();
    while (!done(received) && !ended_ && !pause && Clock::now() < end) {
      const double allowed =
          std::chrono::duration<double>(Clock::now() - start).count() * bytes_per_second;
      if (static_cast<double>(received.size() - before) >= allowed) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      read_some(std::min(end, Clock::now() + 100ms));
    }
    return done(received);
  }

  // Whether the server ends the connection (a FIN or a reset) within `limit`; what comes before
  // the end is kept in `received`.
  bool ends_within(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ended_ && read_some(end)) {
    }
    return ended_;
  }

  // True unless the server has ended the connection by now: nothing to read, or bytes that come
  // before any end.
  bool still_open() {
    if (ended_) return false;
    if (!readable_within(0ms)) return true;
    char byte;
    const int n = ::recv(socket_, &byte, 1, MSG_PEEK);
    return n > 0;
  }

  // Bytes that have arrived and not been read.
  std::size_t available() const {
    u_long n = 0;
    return ioctlsocket(socket_, FIONREAD, &n) == 0 ? n : 0;
  }

  std::string received;

 private:
  bool readable_within(std::chrono::milliseconds limit) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval wait{static_cast<long>(limit.count() / 1000),
                 static_cast<long>(limit.count() % 1000 * 1000)};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
  }

  // One read before `end`; false when nothing came in time or the connection ended.
  bool read_some(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !readable_within(left)) return false;
    char buffer[65536];
    const int n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool ended_ = false;
};

// ---- HTTP/1 and HTTP/2 bytes as the holders send and read them.

const std::string kNowhere = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Whether `bytes` hold a whole HTTP/1 reply (head and the body its content-length announces).
bool has_http1_reply(const std::string& bytes) {
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = bytes.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::stoul(head.substr(at + 17));
  }
  return bytes.size() >= head_end + 4 + length;
}

std::string status_line(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// The whole frames at the start of `bytes` (what the server sent over HTTP/2).
std::vector<Frame> frames_of(const std::string& bytes) {
  std::vector<Frame> out;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  while (bytes.size() - at >= 9) {
    const std::size_t length = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    if (bytes.size() - at - 9 < length) break;
    Frame f;
    f.type = byte(at + 3);
    f.flags = byte(at + 4);
    f.stream = ((byte(at + 5) << 24) | (byte(at + 6) << 16) | (byte(at + 7) << 8) | byte(at + 8)) &
               0x7fffffffu;
    f.payload = bytes.substr(at + 9, length);
    out.push_back(std::move(f));
    at += 9 + length;
  }
  return out;
}

constexpr std::uint8_t kData = 0, kHeaders = 1, kSettings = 4, kPing = 6, kGoaway = 7,
                       kWindowUpdate = 8;
constexpr std::uint8_t kEndStream = 0x1;

// Whether stream `id`'s reply has ended in `bytes`.
bool has_h2_reply(const std::string& bytes, std::uint32_t id) {
  for (const Frame& f : frames_of(bytes)) {
    if (f.stream == id && (f.type == kData || f.type == kHeaders) && (f.flags & kEndStream)) {
      return true;
    }
  }
  return false;
}

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

struct Goaway {
  std::uint32_t last_stream = 0;
  std::uint32_t error = 0;
};
std::optional<Goaway> goaway_in(const std::string& bytes) {
  for (const Frame& f : frames_of(bytes)) {
    if (f.type == kGoaway && f.payload.size() >= 8) {
      return Goaway{u32_at(f.payload, 0) & 0x7fffffffu, u32_at(f.payload, 4)};
    }
  }
  return std::nullopt;
}

const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
std::string h2_start() { return kPreface + H2RawClient::frame(kSettings, 0, 0, {}); }
// A start that gives each stream a window of `window` bytes, and the connection `window` more.
std::string h2_start_with_windows(std::uint32_t window) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(window >> (24 - 8 * i));
  const std::string setting = std::string("\0\x04", 2) + bytes;
  return kPreface + H2RawClient::frame(kSettings, 0, 0, setting) +
         H2RawClient::frame(kWindowUpdate, 0, 0, bytes);
}
// A start whose windows take all of a "/hold" reply: 1 MiB for the stream and the connection.
std::string h2_start_wide() { return h2_start_with_windows(1 << 20); }
// A start whose windows never shut: the client takes what it reads at its own pace.
std::string h2_start_open() { return h2_start_with_windows(0x7fffffffu - 65535); }
std::string h2_ping() { return H2RawClient::frame(kPing, 0, 0, std::string(8, 'p')); }
std::string h2_request(std::uint32_t id, std::string_view path, std::string_view method = "GET",
                       bool body_follows = false) {
  return H2RawClient::request_frames(static_cast<std::int32_t>(id),
                                     testing::request_block(path, method), body_follows);
}

// ---- The ways a connection waits on its client.

struct WaitingKind {
  const char* name;
  bool http2;  // the server ends it with a GOAWAY
  // Puts a new connection into its waiting state; false when the server did not play along.
  std::function<bool(Peer&)> open;
  // More bytes that keep it waiting, empty where the server reads none in that state.
  std::string nudge;
  // The GOAWAY's last stream, where it is known; its error is NO_ERROR when no stream is open.
  std::optional<std::uint32_t> last_stream;
  bool stream_open = false;
  // Its reply of 16 MiB goes into a socket the client does not read: the connection waits on its
  // client only once the reply has stopped moving for a while.
  bool reply_unread = false;
};

void PrintTo(const WaitingKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<WaitingKind> waiting_kinds() {
  auto sends = [](std::string bytes) { return [bytes](Peer& p) { return p.send(bytes); }; };
  auto http1_answered_then = [](std::string more) {
    return [more](Peer& p) {
      return p.send(kNowhere) && p.read_until(has_http1_reply, 30s) &&
             status_line(p.received) == "HTTP/1.1 404 Not Found" && p.send(more);
    };
  };
  auto h2_answered = [](Peer& p) {
    return p.send(h2_start() + h2_request(1, "/nowhere")) &&
           p.read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s);
  };
  auto window_filled = [](Peer& p) {
    return p.send(h2_start() + h2_request(1, "/large")) &&
           p.read_until(
               [](const std::string& b) {
                 std::size_t data = 0;
                 for (const Frame& f : frames_of(b)) {
                   if (f.type == kData && f.stream == 1) data += f.payload.size();
                 }
                 return data == 65535;
               },
               30s);
  };
  return {
      {"Http1IdleBeforeItsFirstRequest", false, [](Peer&) { return true; }, "G", {}},
      {"Http1IdleAfterAKeepAliveReply", false, http1_answered_then(""), "G", {}},
      {"Http1HeadTricklingIn", false, sends("GET /nowhere HTTP/1.1\r\nHo"), "s", {}},
      {"Http1SecondHeadTricklingIn", false, http1_answered_then("GET /now"), "h", {}},
      {"Http1BodyDeclaredAndNeverSent",
       false,
       sends("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"),
       "b",
       {}},
      {"Http1ReplyNotRead",
       false,
       sends("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
       "",
       {},
       false,
       true},
      {"Http2PartialPreface", false, sends(kPreface.substr(0, 10)), kPreface.substr(10, 1), {}},
      {"Http2IdleAfterTheSettings", true, sends(h2_start()), h2_ping(), 0u},
      {"Http2IdleAfterAnAnsweredRequest", true, h2_answered, h2_ping(), 1u},
      // The stream is open once its HEADERS frame has begun.
      {"Http2HeadersTricklingIn",
       true,
       sends(h2_start() + h2_request(1, "/nowhere").substr(0, 14)),
       h2_request(1, "/nowhere").substr(14, 1),
       {},
       true},
      {"Http2BodyDeclaredAndNeverSent", true,
       sends(h2_start() + h2_request(1, "/echo", "POST", true)),
       H2RawClient::frame(kData, 0, 1, "b"), 1u, true},
      // The client's initial window of 65,535 bytes takes the first part of the reply, which the
      // client reads; then the stream's window is shut.
      {"Http2ReplyWhoseWindowIsShut", true, window_filled, h2_ping(), 1u, true},
      // Windows wide open, and the client's socket not read.
      {"Http2ReplyNotRead", true, sends(h2_start_open() + h2_request(1, "/large")), h2_ping(), 1u,
       true, true},
  };
}

// Waits until none of `holders` has received a byte for a while: their replies have stopped
// moving. False when they still move after 90 s.
bool replies_stalled(const std::vector<std::unique_ptr<Peer>>& holders) {
  std::vector<std::size_t> seen(holders.size());
  auto still_since = Clock::now();
  const auto end = still_since + 90s;
  while (Clock::now() < end) {
    bool moved = false;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const std::size_t now = holders[i]->available();
      moved = moved || now != seen[i];
      seen[i] = now;
    }
    if (moved) {
      still_since = Clock::now();
    } else if (Clock::now() - still_since >= kReplyStallTime + 500ms) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The connections a test opens, in order, all of one kind; the first `early` of them a while
// before the others, so that the server surely has their bytes first.
std::vector<std::unique_ptr<Peer>> open_holders(std::uint16_t port, const WaitingKind& kind,
                                                std::size_t count, std::size_t early = 0) {
  std::vector<std::unique_ptr<Peer>> holders;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == early && early != 0) std::this_thread::sleep_for(300ms);
    auto& p = holders.emplace_back(std::make_unique<Peer>(port));
    EXPECT_TRUE(p->connected() && kind.open(*p)) << "holder " << i;
  }
  return holders;
}

// A new connection's request, answered within `limit`: the reply's status line, or "" when none
// came.
std::string new_connection_status(std::uint16_t port, std::chrono::milliseconds limit) {
  Peer p(port);
  if (!p.send(kNowhere) || !p.read_until(has_http1_reply, limit)) return "";
  return status_line(p.received);
}

class ServingRoom : public ::testing::TestWithParam<WaitingKind> {};

// With every place taken by connections of one waiting kind, a new connection is served within a
// few seconds, and the connection ended for it is the one that has gone longest without a byte
// from its client: the first opened, or the second where the first has sent one more byte since.
TEST_P(ServingRoom, TheConnectionLongestWithoutAByteMakesRoom) {
  const WaitingKind& kind = GetParam();
  ServingRun run(L"room");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::size_t longest = kind.nudge.empty() ? 0 : 1;
  auto holders = open_holders(port, kind, kMaxOpenConnections, longest + 1);
  if (!kind.nudge.empty()) {
    std::this_thread::sleep_for(300ms);  // the nudge comes later than every other holder's bytes
    ASSERT_TRUE(holders[0]->send(kind.nudge));
  }
  if (kind.reply_unread) {
    // Only once every reply has stopped moving (32 of them fill their sockets for seconds on a
    // busy machine) does each connection wait on its client, and the order is the one of their
    // requests.
    ASSERT_TRUE(replies_stalled(holders));
    std::this_thread::sleep_for(kReplyStallTime);
  } else {
    std::this_thread::sleep_for(300ms);  // the server has taken in what the holders sent
  }

  const auto asked = Clock::now();
  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  // The place is free as soon as no handler of the ended one runs, not once its client has let go
  // or its linger of 2 seconds is over (a failing write can even stay pending under Wine).
  EXPECT_LT(Clock::now() - asked, 1500ms);
  if (kind.reply_unread && kind.http2) {
    // One of them was ended, or none shows it yet: HTTP/2 closes such a connection at once, with
    // its write pending, which Wine leaves pending where Windows aborts it, so that its client
    // need not see the end; and with such a write pending, Wine's server was seen to crash while
    // the others were read. So nobody is read here; the others stay.
    std::this_thread::sleep_for(1s);
    std::size_t gone = 0;
    for (const auto& h : holders) gone += h->still_open() ? 0 : 1;
    EXPECT_LE(gone, 1u);
    return;
  }
  if (kind.reply_unread) {
    // Every other reply comes whole once read, so the one ended was the first. Its own client is
    // left alone: under Wine, reading the socket of a connection closed with its write pending was
    // seen to keep that write from ever ending, and with it the process.
    std::string cut;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (i != longest && !holders[i]->read_until(has_http1_reply, 60s)) {
        cut += " " + std::to_string(i);
      }
    }
    EXPECT_EQ(cut, "") << "replies cut";
    return;
  }
  const bool ended = holders[longest]->ends_within(30s);
  std::this_thread::sleep_for(300ms);
  std::string others;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i != longest && !holders[i]->still_open()) others += " " + std::to_string(i);
  }
  EXPECT_TRUE(ended) << "holder " << longest << " has not ended after 30 s";
  EXPECT_EQ(others, "") << "the others ended";
  ASSERT_TRUE(ended);
  if (kind.http2) {
    const auto goaway = goaway_in(holders[longest]->received);
    ASSERT_TRUE(goaway);
    if (kind.last_stream) {
      EXPECT_EQ(goaway->last_stream, *kind.last_stream);
    }
    EXPECT_EQ(goaway->error, kind.stream_open ? NGHTTP2_CANCEL : NGHTTP2_NO_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(WaitingKinds, ServingRoom, ::testing::ValuesIn(waiting_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection whose handler is at work keeps its place even when it has gone longest without a
// byte from its client: one of the others makes room, and the busy one's reply comes in full.
TEST(ServingRoomBusy, AConnectionAtWorkKeepsItsPlace) {
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "busy over HTTP/2" : "busy over HTTP/1");
    auto& gate = testing::fresh_hold_gate();
    ServingRun run(L"roombusy");
    const std::uint16_t port = run.wait_running();
    ASSERT_NE(port, 0);
    Peer busy(port);
    ASSERT_TRUE(busy.send(http2 ? h2_start_wide() + h2_request(1, "/hold")
                                : "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
    std::this_thread::sleep_for(100ms);
    const WaitingKind idle = waiting_kinds()[0];
    auto holders = open_holders(port, idle, kMaxOpenConnections - 1, 1);
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(holders[0]->ends_within(15s));
    EXPECT_TRUE(busy.still_open());
    gate.released = true;
    if (http2) {
      EXPECT_TRUE(busy.read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s));
      std::size_t body = 0;
      for (const Frame& f : frames_of(busy.received)) {
        if (f.type == kData && f.stream == 1) body += f.payload.size();
      }
      EXPECT_EQ(body, 100000u);
    } else {
      EXPECT_TRUE(busy.read_until(has_http1_reply, 30s));
      EXPECT_EQ(status_line(busy.received), "HTTP/1.1 200 OK");
      EXPECT_EQ(busy.received.size() - busy.received.find("\r\n\r\n") - 4, 100000u);
    }
  }
}

// When every connection is at work, none is cut: the new connection waits, unread in the listen
// backlog, until one of them is done, and then it is served.
TEST(ServingRoomBusy, WhenAllAreAtWorkTheNewConnectionWaits) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomallbusy");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Peer>> busy;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    auto& p = busy.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send(i % 2 ? h2_start_wide() + h2_request(1, "/hold")
                              : "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(kMaxOpenConnections); }));
  Peer waiting(port);
  ASSERT_TRUE(waiting.send(kNowhere));
  EXPECT_FALSE(waiting.read_until(has_http1_reply, 2s));
  for (std::size_t i = 0; i < busy.size(); ++i) EXPECT_TRUE(busy[i]->still_open()) << i;
  gate.released = true;
  EXPECT_TRUE(waiting.read_until(has_http1_reply, 30s));
  EXPECT_EQ(status_line(waiting.received), "HTTP/1.1 404 Not Found");
  for (std::size_t i = 0; i < busy.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_TRUE(
          busy[i]->read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s));
    } else {
      EXPECT_TRUE(busy[i]->read_until(has_http1_reply, 30s));
      EXPECT_EQ(status_line(busy[i]->received), "HTTP/1.1 200 OK");
    }
  }
}

// The connections ended to make room that still linger (their clients keep their sockets open, so
// each goes on reading what they send for its 2 seconds) are bounded as the open ones are: at most
// as many as there are places. So a client that opens connection after connection cannot make the
// server hold more and more of them; past the bound, a new connection waits until one has closed.
TEST(ServingRoomEnded, TheConnectionsEndedToMakeRoomAreBoundedWhileTheyLinger) {
  ServingRun run(L"roomended");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // Idle after a reply: one ended closes as after a reply, and lingers.
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  std::this_thread::sleep_for(300ms);
  // Each one, once answered, is idle too: the oldest of all is ended for the next.
  std::vector<std::unique_ptr<Peer>> later;
  const auto start = Clock::now();
  Clock::duration past_the_bound{};
  for (std::size_t i = 0; i < kMaxOpenConnections + 4; ++i) {
    auto& p = later.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send(kNowhere) && p->read_until(has_http1_reply, 30s)) << i;
    if (i == kMaxOpenConnections) past_the_bound = Clock::now() - start;
  }
  // The 33rd had its place only once the first one ended had closed, 2 seconds after its end.
  EXPECT_GE(past_the_bound, 1500ms);
}

// While places are free, a connection that waits on its client stays open however long it waits:
// the server has no timeouts, and makes room only when it has none.
TEST(ServingRoomFree, WaitingConnectionsStayOpenWhilePlacesAreFree) {
  ServingRun run(L"roomfree");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const auto kinds = waiting_kinds();
  std::vector<std::unique_ptr<Peer>> holders;
  for (std::size_t i = 0; holders.size() < kMaxOpenConnections - 1; ++i) {
    const WaitingKind& kind = kinds[i % kinds.size()];
    auto& p = holders.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->connected() && kind.open(*p)) << kind.name;
  }
  std::this_thread::sleep_for(10s);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(holders[i]->still_open()) << kinds[i % kinds.size()].name;
  }
  // The last place is taken by this one: nobody is ended for it.
  EXPECT_EQ(new_connection_status(port, 30s), "HTTP/1.1 404 Not Found");
  std::this_thread::sleep_for(1s);  // time enough for an end to arrive
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(holders[i]->still_open()) << kinds[i % kinds.size()].name;
  }
}

// A reply on its way to a client that reads it, however slowly, is work the server still owes: at
// the limit its connection keeps its place, over either protocol. Once a reply has not moved for
// a second, its connection waits on its client and is ended to make room.
TEST(ServingRoomReplies, AReplyThatMovesKeepsItsPlaceAndOneThatStallsMakesRoom) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomreplies");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  constexpr std::size_t kLong = std::size_t{64} << 20;
  constexpr std::size_t kPace = std::size_t{8} << 20;  // bytes a second: the reply takes 8 s
  Peer http1(port);
  Peer http2(port);
  ASSERT_TRUE(http1.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(http2.send(h2_start_open() + h2_request(1, "/long")));
  std::atomic<bool> stall{false};
  std::atomic<bool> go_on{false};
  std::jthread reader1([&] { http1.read_paced(has_http1_reply, kPace, stall, 120s); });
  bool http2_whole = false;
  std::jthread reader2([&] {
    http2_whole = http2.read_paced(
        [](const std::string& b) { return b.size() >= kLong && has_h2_reply(b, 1); }, kPace, go_on,
        120s);
  });
  // The other places at work.
  std::vector<std::unique_ptr<Peer>> busy;
  for (std::size_t i = 0; i < kMaxOpenConnections - 2; ++i) {
    auto& p = busy.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(busy.size()); }));

  Peer fresh(port);
  ASSERT_TRUE(fresh.send(kNowhere));
  EXPECT_FALSE(fresh.read_until(has_http1_reply, 3s)) << "a reader that reads was ended";
  // The HTTP/1 client stops reading: its reply stalls, and its connection makes room.
  stall = true;
  reader1.join();
  EXPECT_TRUE(fresh.read_until(has_http1_reply, 15s));
  EXPECT_EQ(status_line(fresh.received), "HTTP/1.1 404 Not Found");
  reader2.join();
  EXPECT_TRUE(http2_whole) << http2.received.size() << " bytes";
  std::size_t body = 0;
  for (const Frame& f : frames_of(http2.received)) {
    if (f.type == kData && f.stream == 1) body += f.payload.size();
  }
  EXPECT_EQ(body, kLong);
  gate.released = true;
  for (std::size_t i = 0; i < busy.size(); ++i) {
    EXPECT_TRUE(busy[i]->read_until(has_http1_reply, 30s)) << i;
  }
}

// One connection at a time is asked to end: while the one asked is still on its way out (its
// handler at work for a while after its body failed), what wakes the accept loop meanwhile (another
// connection's handler that is done) asks no other, so no more are cut than the new one needs.
TEST(ServingRoomEnded, OneConnectionIsAskedAtATime) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomone");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // The one that has gone longest without a byte: its "100 Continue" shows that its handler waits
  // for the body.
  Peer late(port);
  ASSERT_TRUE(
      late.send("POST /late-echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                "Expect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(late.read_until(
      [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, 30s));
  ASSERT_EQ(status_line(late.received), "HTTP/1.1 100 Continue");
  Peer busy(port);
  ASSERT_TRUE(busy.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  auto holders = open_holders(port, waiting_kinds()[0], kMaxOpenConnections - 2);
  std::this_thread::sleep_for(300ms);

  std::string status;
  std::jthread newcomer([&] { status = new_connection_status(port, 15s); });
  std::this_thread::sleep_for(300ms);  // the late one is asked, and its handler goes on working
  gate.released = true;                // the busy one's handler is done
  EXPECT_TRUE(busy.read_until(has_http1_reply, 30s));
  newcomer.join();
  EXPECT_EQ(status, "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(late.ends_within(15s));
  std::this_thread::sleep_for(300ms);  // time enough for another end to arrive
  EXPECT_TRUE(busy.still_open());
  for (std::size_t i = 0; i < holders.size(); ++i) EXPECT_TRUE(holders[i]->still_open()) << i;
}

// A stop ends at once the connections ended to make room that still linger: it does not wait out
// their linger.
TEST(ServingRoomEnded, AStopEndsTheOnesThatLingerAtOnce) {
  ServingRun run(L"roomstop");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(holders[0]->ends_within(15s));  // its client keeps its socket: it lingers
  holders.resize(1);                          // the others go
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  run.stop();
  run.join();
  EXPECT_LT(Clock::now() - asked, 1s);
}

// Which connection has gone longest without a byte counts from its accept for one that has sent
// nothing yet; and each one ended gives its place once, so that however many have been ended, a
// new connection ends one when every place is taken and none while one is free. (The first holder
// has its reply before the others connect: so the server has surely read its last byte before it
// accepts any of them.)
TEST(ServingRoomOrder, CountedFromTheAcceptAndEachPlaceGivenOnce) {
  ServingRun run(L"roomorder");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Peer>> holders;
  holders.push_back(std::make_unique<Peer>(port));
  ASSERT_TRUE(waiting_kinds()[1].open(*holders[0]));  // idle after a keep-alive reply
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 1; i < kMaxOpenConnections; ++i) {
    ASSERT_TRUE(holders.emplace_back(std::make_unique<Peer>(port))->connected());
  }
  std::this_thread::sleep_for(300ms);
  // Each new connection stays open, idle after its reply.
  std::vector<std::unique_ptr<Peer>> fresh;
  auto served = [&] {
    auto& p = fresh.emplace_back(std::make_unique<Peer>(port));
    return p->send(kNowhere) && p->read_until(has_http1_reply, 15s) &&
           status_line(p->received) == "HTTP/1.1 404 Not Found";
  };
  auto open_except = [&](std::size_t ended) {
    std::this_thread::sleep_for(300ms);  // time enough for another end to arrive
    std::string gone;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (i != ended && holders[i] && !holders[i]->still_open()) gone += " " + std::to_string(i);
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (!fresh[i]->still_open()) gone += " new " + std::to_string(i);
    }
    return gone;
  };
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[0]->ends_within(15s)) << "the one that sent its bytes first";
  EXPECT_EQ(open_except(0), "");
  holders[0].reset();  // its client goes, and with it the connection
  std::this_thread::sleep_for(300ms);
  // Every place is taken again.
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[1]->ends_within(15s));
  EXPECT_EQ(open_except(1), "");
  holders[1].reset();
  holders[2].reset();  // one place free
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(served());
  EXPECT_EQ(open_except(2), "");
}

// The connection chosen to make room looks again, on its own strand, whether it waits on its
// client: one that has taken up work since it was chosen keeps its place and its reply, and
// another one is asked.
TEST(ServingRoomChoice, OneThatTookUpWorkSinceItWasChosenKeepsItsPlace) {
  auto& gate = testing::fresh_hold_gate();
  std::atomic<Peer*> first{nullptr};
  std::atomic<int> choices{0};
  ServingRun run(L"roomchoice", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2, &testing::test_handler,
                 [&] {
                   // Between the first choice and its asking, the one chosen sends a request,
                   // whose handler goes to work.
                   if (choices++ != 0) return;
                   first.load()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                   eventually([&] { return gate.waiting == 1; });
                 });
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  holders[0]->received.clear();
  first = holders[0].get();
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(choices, 2);
  EXPECT_TRUE(holders[1]->ends_within(15s));
  gate.released = true;
  EXPECT_TRUE(holders[0]->read_until(has_http1_reply, 30s));
  EXPECT_EQ(status_line(holders[0]->received), "HTTP/1.1 200 OK");
  EXPECT_EQ(holders[0]->received.size() - holders[0]->received.find("\r\n\r\n") - 4, 100000u);
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i != 1) {
      EXPECT_TRUE(holders[i]->still_open()) << i;
    }
  }
}

}  // namespace
}  // namespace corvane
