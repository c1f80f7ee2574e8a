// Clients that put a connection of the serving layer into each of the ways it can wait on its
// client, over raw sockets, and the HTTP/1 and HTTP/2 bytes they send and read.
#pragma once

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api_test_client.h"
#include "h2_raw_client.h"

namespace corvane::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain blocking socket to the test server that can tell, without waiting, whether the server
// has ended the connection.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : socket_(detail::connect_loopback(port)) {}
  ~Peer() { closesocket(socket_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return socket_ != INVALID_SOCKET; }

  bool send(std::string_view bytes) {
    if (!detail::send_all(socket_, bytes.data(), bytes.size())) return false;
    sent_ += bytes.size();
    return true;
  }
  // What has been sent so far.
  std::uint64_t sent() const { return sent_; }
  // The port of this end of the connection, by which the server's seams name it.
  std::uint16_t local_port() const {
    sockaddr_in address{};
    int size = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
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

  // Whether the end that the server made was a reset rather than a FIN, and when it was seen.
  bool was_reset() const { return reset_; }
  Clock::time_point ended_at() const { return ended_at_; }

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
      ended_at_ = Clock::now();
      reset_ = n < 0;
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  SOCKET socket_ = INVALID_SOCKET;
  std::uint64_t sent_ = 0;
  bool ended_ = false;
  Clock::time_point ended_at_{};
  bool reset_ = false;
};

// ---- HTTP/1 and HTTP/2 bytes as the holders send and read them.

inline const std::string kNowhere = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Whether `bytes` hold a whole HTTP/1 reply (head and the body its content-length announces).
inline bool has_http1_reply(const std::string& bytes) {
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

inline std::string status_line(const std::string& bytes) {
  return bytes.substr(0, bytes.find("\r\n"));
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// The whole frames at the start of `bytes` (what the server sent over HTTP/2).
inline std::vector<Frame> frames_of(const std::string& bytes) {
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

inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6,
                              kGoaway = 7, kWindowUpdate = 8;
inline constexpr std::uint8_t kEndStream = 0x1;

// Whether stream `id`'s reply has ended in `bytes`.
inline bool has_h2_reply(const std::string& bytes, std::uint32_t id) {
  for (const Frame& f : frames_of(bytes)) {
    if (f.stream == id && (f.type == kData || f.type == kHeaders) && (f.flags & kEndStream)) {
      return true;
    }
  }
  return false;
}

inline std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

struct StreamReset {
  std::uint32_t stream = 0;
  std::uint32_t error = 0;
  bool operator==(const StreamReset&) const = default;
};
inline void PrintTo(const StreamReset& r, std::ostream* out) {
  *out << "stream " << r.stream << " reset with " << r.error;
}

// The bytes of data in the DATA frames of stream `id` in `bytes`.
inline std::size_t h2_data_bytes(const std::string& bytes, std::uint32_t id) {
  std::size_t data = 0;
  for (const Frame& f : frames_of(bytes)) {
    if (f.type == kData && f.stream == id) data += f.payload.size();
  }
  return data;
}

// The RST_STREAM frames in `bytes` (what the server sent over HTTP/2), in order.
inline std::vector<StreamReset> resets_in(const std::string& bytes) {
  std::vector<StreamReset> out;
  for (const Frame& f : frames_of(bytes)) {
    if (f.type == kRstStream && f.payload.size() >= 4) {
      out.push_back({f.stream, u32_at(f.payload, 0)});
    }
  }
  return out;
}

struct Goaway {
  std::uint32_t last_stream = 0;
  std::uint32_t error = 0;
};
inline std::optional<Goaway> goaway_in(const std::string& bytes) {
  for (const Frame& f : frames_of(bytes)) {
    if (f.type == kGoaway && f.payload.size() >= 8) {
      return Goaway{u32_at(f.payload, 0) & 0x7fffffffu, u32_at(f.payload, 4)};
    }
  }
  return std::nullopt;
}

inline const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline std::string h2_start() { return kPreface + H2RawClient::frame(kSettings, 0, 0, {}); }
// A start that gives each stream a window of `window` bytes, and the connection `window` more.
inline std::string h2_start_with_windows(std::uint32_t window) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(window >> (24 - 8 * i));
  const std::string setting = std::string("\0\x04", 2) + bytes;
  return kPreface + H2RawClient::frame(kSettings, 0, 0, setting) +
         H2RawClient::frame(kWindowUpdate, 0, 0, bytes);
}
// A start whose windows take all of a "/hold" reply: 1 MiB for the stream and the connection.
inline std::string h2_start_wide() { return h2_start_with_windows(1 << 20); }
// A start whose windows never shut: the client takes what it reads at its own pace.
inline std::string h2_start_open() { return h2_start_with_windows(0x7fffffffu - 65535); }
inline std::string h2_ping() { return H2RawClient::frame(kPing, 0, 0, std::string(8, 'p')); }
inline bool has_ping_ack(const std::string& bytes) {
  for (const Frame& f : frames_of(bytes)) {
    if (f.type == kPing && (f.flags & 0x1)) return true;
  }
  return false;
}
// Sends `bytes`, which end with a whole frame, and a PING behind them, and waits for the PING's
// acknowledgement: the server sends it only once it has taken in all that came before it. (A PING
// cannot show that of a header block not yet complete: no frame may come inside one.) This reaches
// a server in another process, where its seams do not.
inline bool h2_sent_and_taken(Peer& p, std::string_view bytes) {
  return p.send(std::string(bytes) + h2_ping()) && p.read_until(has_ping_ack, 30s);
}
inline std::string h2_request(std::uint32_t id, std::string_view path,
                              std::string_view method = "GET", bool body_follows = false) {
  return H2RawClient::request_frames(static_cast<std::int32_t>(id), request_block(path, method),
                                     body_follows);
}

// A request that declares a JSON body of 100 bytes and sends none of it yet, to `path`.
inline std::string http1_body_declared(std::string_view path) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n";
}
inline std::string h2_body_declared(std::uint32_t id, std::string_view path) {
  std::string block = request_block(path, "POST");
  hpack_literal(block, "content-type", "application/json");
  hpack_literal(block, "content-length", "100");
  return H2RawClient::request_frames(static_cast<std::int32_t>(id), block, true);
}

// ---- The ways a connection waits on its client.

struct WaitingKind {
  const char* name;
  bool http2;  // the server ends it with a GOAWAY
  // Puts a new connection into its waiting state; false when the server did not play along. Over
  // HTTP/2 it comes back once an answer has shown that the server has taken in the preface and
  // every whole frame sent (but where the socket is to stay unread), so that a server in another
  // process is in that protocol; a server in this one tells the rest through its seam.
  std::function<bool(Peer&)> open;
  // More bytes that keep it waiting, empty where the server reads none in that state.
  std::string nudge;
  // The GOAWAY's last stream, where it is known; its error is NO_ERROR when no stream is open.
  std::optional<std::uint32_t> last_stream;
  bool stream_open = false;
  // Its reply of 16 MiB goes into a socket the client does not read: the connection waits on its
  // client only once the reply has stopped moving for a while.
  bool reply_unread = false;
  // It waits for its client to take a reply (a stop lets that reply finish).
  bool replying = false;
};

inline void PrintTo(const WaitingKind& kind, std::ostream* out) { *out << kind.name; }

// `body_path` names a route that reads its request body.
inline std::vector<WaitingKind> waiting_kinds(std::string_view body_path = "/echo") {
  auto sends = [](std::string bytes) { return [bytes](Peer& p) { return p.send(bytes); }; };
  auto h2_taken = [](std::string bytes) {
    return [bytes](Peer& p) { return h2_sent_and_taken(p, bytes); };
  };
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
           p.read_until([](const std::string& b) { return h2_data_bytes(b, 1) == 65535; }, 30s);
  };
  return {
      {"Http1IdleBeforeItsFirstRequest", false, [](Peer&) { return true; }, "G", {}},
      {"Http1IdleAfterAKeepAliveReply", false, http1_answered_then(""), "G", {}},
      {"Http1HeadTricklingIn", false, sends("GET /nowhere HTTP/1.1\r\nHo"), "s", {}},
      {"Http1SecondHeadTricklingIn", false, http1_answered_then("GET /now"), "h", {}},
      {"Http1BodyDeclaredAndNeverSent", false, sends(http1_body_declared(body_path)), "b", {}},
      {"Http1ReplyNotRead",
       false,
       sends("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
       "",
       {},
       false,
       true,
       true},
      {"Http2PartialPreface", false, sends(kPreface.substr(0, 10)), kPreface.substr(10, 1), {}},
      {"Http2IdleAfterTheSettings", true, h2_taken(h2_start()), h2_ping(), 0u},
      {"Http2IdleAfterAnAnsweredRequest", true, h2_answered, h2_ping(), 1u},
      // The stream is open once its HEADERS frame has begun.
      {"Http2HeadersTricklingIn",
       true,
       [](Peer& p) {
         return h2_sent_and_taken(p, h2_start()) && p.send(h2_request(1, "/nowhere").substr(0, 14));
       },
       h2_request(1, "/nowhere").substr(14, 1),
       {},
       true},
      {"Http2BodyDeclaredAndNeverSent", true, h2_taken(h2_start() + h2_body_declared(1, body_path)),
       H2RawClient::frame(kData, 0, 1, "b"), 1u, true},
      // The client's initial window of 65,535 bytes takes the first part of the reply, which the
      // client reads; then the stream's window is shut.
      {"Http2ReplyWhoseWindowIsShut", true, window_filled, h2_ping(), 1u, true, false, true},
      // Windows wide open, and the client's socket not read.
      {"Http2ReplyNotRead", true, sends(h2_start_open() + h2_request(1, "/large")), h2_ping(), 1u,
       true, true, true},
  };
}

}  // namespace corvane::testing
