// Readers of the helper log that ask for it and then take nothing of the reply: HTTP/1.1
// connections that never read, HTTP/2 streams whose window never opens. For the tests and the
// benchmark of what the server holds for them.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
#include <winsock2.h>
// clang-format on

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "h2_raw_client.h"
#include "service/hub/log_buffer.h"
#include "waiting_clients.h"

namespace corvane::testing {

// Fills the process's log with `lines` lines of `size` bytes each, as a core writing long lines
// does; returns what the log then reads as.
inline std::string fill_log(int lines, std::size_t size) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line(size, static_cast<char>('a' + i % 26));
    if (i != 0) text += '\n';
    text += line;
    push_log_line(std::move(line));
  }
  return text;
}

// An HTTP/1.1 connection that asks for the log (or for `target`) and reads the reply only when
// told to.
//
// Under Wine, a reply that the server begins to write on a connection whose client has already
// gone (a reader that waited in the listen backlog and was taken after it had closed) can stay
// pending for good, even once the server closes its socket, where Windows fails or aborts the
// write; the destruction of the server's I/O context then waits for it for ever. So while readers
// wait in the backlog, stop the server before they go. A reader whose reply has begun to arrive
// may go at any time: closed with its reply unread, it resets the connection, the server's write
// fails and the connection ends.
class StalledHttp1Reader {
 public:
  explicit StalledHttp1Reader(std::uint16_t port, std::string_view target = "/logs")
      : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    const DWORD timeout_ms = 60000;  // generous: the machine is shared
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    const std::string request =
        "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    boost::asio::write(socket_, boost::asio::buffer(request));
  }

  // The reply has begun to arrive: the server has built it and is writing it.
  bool replying() { return socket_.available() > 0; }

  // Reads the reply's head, then hands its body to `take` (a string_view at a time) as it arrives,
  // read straight from the socket in reads of up to 1 MiB. Beast's parser would read the body
  // through the flat buffer, in reads no larger than the room the head left there (a few hundred
  // bytes): under Wine, seconds for a body of 40 MiB, where this takes a fraction of a second.
  template <typename Take>
  boost::beast::http::response_header<> read_reply(Take&& take) {
    namespace http = boost::beast::http;
    http::response_parser<http::empty_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket_, buffer_, parser);
    if (!parser.content_length()) throw std::runtime_error("a reply without a content-length");
    std::uint64_t left = *parser.content_length();
    const std::size_t held =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left));
    take(std::string_view(static_cast<const char*>(buffer_.data().data()), held));
    buffer_.consume(held);
    left -= held;
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
    while (left > 0) {
      const std::size_t n = socket_.read_some(boost::asio::buffer(
          piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()))));
      take(std::string_view(piece.data(), n));
      left -= n;
    }
    return std::move(parser.get().base());
  }

  // The whole reply.
  boost::beast::http::response<boost::beast::http::string_body> read_reply() {
    std::string body;
    auto head = read_reply([&](std::string_view piece) { body += piece; });
    boost::beast::http::response<boost::beast::http::string_body> reply(std::move(head));
    reply.body() = std::move(body);
    return reply;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline void append_frame_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// A SETTINGS frame that sets the client's initial stream window.
inline std::string initial_window_settings(std::uint32_t window) {
  std::string frame = {0, 0, 6, 4, 0, 0, 0, 0, 0, 0, 4};
  append_frame_u32(frame, window);
  return frame;
}

// A WINDOW_UPDATE frame that opens the window of stream `id` by `increment`.
inline std::string window_update(std::int32_t id, std::uint32_t increment) {
  std::string frame = {0, 0, 4, 8, 0};
  append_frame_u32(frame, static_cast<std::uint32_t>(id));
  append_frame_u32(frame, increment);
  return frame;
}

// Asks for the log on streams 1, 3, ... (`count` of them) with every stream window shut, and
// reads until each reply's head is in: the server has built every reply and sends none of its
// bodies. False when the connection fails first.
inline bool ask_with_windows_shut(H2RawClient& client, int count) {
  std::string frames = initial_window_settings(0);
  for (int i = 0; i < count; ++i) {
    frames += H2RawClient::request_frames(2 * i + 1, request_block("/logs"));
  }
  if (!client.send(frames)) return false;
  return client.run_until([&] {
    for (int i = 0; i < count; ++i) {
      if (client.stream(2 * i + 1).status == 0) return false;
    }
    return true;
  });
}

// Opens the windows of stream `id` and of the connection by `size` and reads the stream's DATA
// frames straight from the client's socket, in reads of up to 1 MiB, until the frame that ends
// the stream: its body, or nullopt when the connection fails first or another frame comes. (The
// client reads a frame's head and its payload apart and gives each frame's window back: some
// 7,500 calls for a body of 40 MiB in frames of 16 KiB.) The stream's head must be in, read
// through the client, whose HPACK decoder follows the server's; no read here goes past what the
// stream still has to send, counted from `size`, so that what comes after it is left to the
// client.
inline std::optional<std::string> read_body_wide_open(H2RawClient& client, std::int32_t id,
                                                      std::size_t size) {
  const auto window = static_cast<std::uint32_t>(size);
  if (!client.send(window_update(0, window) + window_update(id, window))) return std::nullopt;
  std::string body, pending;
  std::vector<char> piece(1 << 20);
  for (;;) {
    std::size_t used = 0;
    for (const Frame& f : frames_of(pending)) {
      used += 9 + f.payload.size();
      if (f.type == kWindowUpdate) continue;
      if (f.type != kData || f.stream != static_cast<std::uint32_t>(id)) return std::nullopt;
      body += f.payload;
      if (f.flags & kEndStream) {
        return used == pending.size() ? std::optional(std::move(body)) : std::nullopt;
      }
    }
    pending.erase(0, used);
    // What is left of the stream: the rest of the frame begun, and at least the rest of the body
    // with one more frame head.
    std::size_t want = 9 + (size > body.size() ? size - body.size() : 0);
    want = want > pending.size() ? want - pending.size() : 0;
    if (pending.size() >= 9) want = std::max(want, 9 + (u32_at(pending, 0) >> 8) - pending.size());
    const int n = ::recv(client.native_socket(), piece.data(),
                         static_cast<int>(std::min(want, piece.size())), 0);
    if (n <= 0) return std::nullopt;
    pending.append(piece.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace corvane::testing
