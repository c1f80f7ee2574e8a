// A blocking HTTP/2 client that writes its frames by hand, for requests no encoder produces: a
// header block that names one large entry of the HPACK dynamic table over and over, so a few
// kilobytes on the wire decode into a header list of any size. Replies are decoded with nghttp2's
// HPACK inflater. For tests and benchmarks inside Wine (prior knowledge, no TLS).
#pragma once

#include <nghttp2/nghttp2.h>
#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::testing {

// HPACK integer with a prefix of `prefix_bits` bits after the pattern bits `first`.
inline void hpack_integer(std::string& out, std::uint8_t first, int prefix_bits,
                          std::uint64_t value) {
  const std::uint64_t max_prefix = (1u << prefix_bits) - 1;
  if (value < max_prefix) {
    out.push_back(static_cast<char>(first | value));
    return;
  }
  out.push_back(static_cast<char>(first | max_prefix));
  for (value -= max_prefix; value >= 128; value /= 128) {
    out.push_back(static_cast<char>(0x80 | (value % 128)));
  }
  out.push_back(static_cast<char>(value));
}

inline void hpack_string(std::string& out, std::string_view text) {
  hpack_integer(out, 0x00, 7, text.size());  // no Huffman coding
  out.append(text);
}

// A literal field that the decoder does not add to its table.
inline void hpack_literal(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(0x00);
  hpack_string(out, name);
  hpack_string(out, value);
}

// The header block of a request for `path`.
inline std::string request_block(std::string_view path, std::string_view method = "GET") {
  std::string block;
  hpack_literal(block, ":method", method);
  hpack_literal(block, ":scheme", "http");
  hpack_literal(block, ":path", path);
  hpack_literal(block, ":authority", "127.0.0.1");
  return block;
}

// The field `name`: `value` taken into the dynamic table, then `references` one-byte references
// to it: each decodes to the whole field again.
inline std::string repeated_field_block(std::string_view path, std::string_view name,
                                        std::string_view value, std::size_t references,
                                        std::string_view method = "GET") {
  std::string block = request_block(path, method);
  block.push_back(0x40);  // literal with incremental indexing: it becomes entry 62
  hpack_string(block, name);
  hpack_string(block, value);
  block.append(references, static_cast<char>(0x80 | 62));
  return block;
}

// A field of `value_size` bytes, repeated as above.
inline constexpr std::string_view kFillerName = "x-filler";
inline std::string flooded_request_block(std::string_view path, std::size_t value_size,
                                         std::size_t references, std::string_view method = "GET") {
  return repeated_field_block(path, kFillerName, std::string(value_size, 'f'), references, method);
}

// What one decoded occurrence of the filler field counts towards a header list (RFC 9113 6.5.2).
inline std::size_t filler_field_size(std::size_t value_size) {
  return kFillerName.size() + value_size + 32;
}

class H2RawClient {
 public:
  struct Stream {
    int status = 0;
    std::string body;
    bool closed = false;                 // the server ended its side, or reset the stream
    std::optional<std::uint32_t> reset;  // the error code of an RST_STREAM
  };

  explicit H2RawClient(std::uint16_t port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD timeout_ms = 60000;  // a server that never answers fails the caller
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    nghttp2_hd_inflate_new(&inflater_);
    std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    append_frame(out, kSettings, 0, 0, {});
    connected_ = connected_ && send_all(out);
  }
  ~H2RawClient() {
    nghttp2_hd_inflate_del(inflater_);
    closesocket(socket_);
  }
  H2RawClient(const H2RawClient&) = delete;
  H2RawClient& operator=(const H2RawClient&) = delete;

  bool connected() const { return connected_; }

  // Sends `block` as the request of stream `id` (odd, rising), in one HEADERS frame and as many
  // CONTINUATION frames as frames of `frame_size` bytes (the largest the server takes) ask; the
  // request has no body, or one that never comes when `body_follows`.
  bool send_request(std::int32_t id, std::string_view block, bool body_follows = false) {
    return send_all(request_frames(id, block, body_follows));
  }
  // The frames of send_request, for a test that sends them with others in one write.
  static std::string request_frames(std::int32_t id, std::string_view block,
                                    bool body_follows = false, std::size_t frame_size = 16384) {
    std::string out;
    std::uint8_t type = kHeaders;
    std::uint8_t flags = body_follows ? 0 : kEndStream;
    do {
      const std::string_view piece = block.substr(0, frame_size);
      block.remove_prefix(piece.size());
      append_frame(out, type, flags | (block.empty() ? kEndHeaders : 0), id, piece);
      type = kContinuation;
      flags = 0;
    } while (!block.empty());
    return out;
  }
  static std::string reset_frame(std::int32_t id, std::uint32_t error_code = NGHTTP2_CANCEL) {
    std::string payload, out;
    append_u32(payload, error_code);
    append_frame(out, kRstStream, 0, id, payload);
    return out;
  }
  // One frame of any type, for a client that writes its frames itself.
  static std::string frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream,
                           std::string_view payload) {
    std::string out;
    append_frame(out, type, flags, stream, payload);
    return out;
  }

  // Sends `body` on stream `id` in DATA frames, the last one ending the stream, no faster than the
  // server's flow-control windows let it: while they are shut it reads frames until the server
  // opens them. `before` (the request's HEADERS, say) goes out in the same write as the first
  // frames. False when the connection ends or fails first (a window that stays shut ends in the
  // read timeout).
  bool send_body(std::int32_t id, std::string_view body, std::string_view before = {}) {
    std::string out(before);
    do {
      const std::int64_t room =
          std::min({connection_window_, stream_window(id), std::int64_t{16384}});
      if (room <= 0 && !body.empty()) {
        if (!send_all(out) || !read_frame()) return false;
        out.clear();
        continue;
      }
      const std::string_view piece = body.substr(0, static_cast<std::size_t>(room));
      body.remove_prefix(piece.size());
      append_frame(out, kData, body.empty() ? kEndStream : 0, id, piece);
      connection_window_ -= static_cast<std::int64_t>(piece.size());
      stream_sent_[id] += static_cast<std::int64_t>(piece.size());
    } while (!body.empty());
    return send_all(out);
  }

  // Writes `bytes` as they are, in one call.
  bool send(std::string_view bytes) { return send_all(bytes); }
  // Ends the client's sending side.
  void shutdown_send() { ::shutdown(socket_, SD_SEND); }
  // The socket, for a test that watches it itself.
  SOCKET native_socket() const { return socket_; }

  // Reads frames until `done` holds; false when the connection ends or fails before.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      if (!read_frame()) return false;
    }
    return true;
  }
  bool run_until_closed(std::int32_t id) {
    return run_until([&] { return streams_[id].closed; });
  }

  Stream& stream(std::int32_t id) { return streams_[id]; }
  // The settings the server announced, by identifier.
  const std::map<std::uint16_t, std::uint32_t>& server_settings() const { return settings_; }
  bool goaway_received() const { return goaway_error_.has_value(); }
  // The error code of the server's GOAWAY, if one came.
  std::optional<std::uint32_t> goaway_error() const { return goaway_error_; }
  // The last stream the server's GOAWAY says it took, if one came.
  std::optional<std::int32_t> goaway_last_stream() const { return goaway_last_stream_; }
  // After a read that failed: whether the server ended the connection cleanly, with a FIN, not
  // with a reset (which on Windows throws away what has arrived and is not yet read).
  bool ended_cleanly() const { return ended_cleanly_; }

 private:
  static constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6,
                                kGoaway = 7, kWindowUpdate = 8, kContinuation = 9;
  static constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8,
                                kPriority = 0x20;

  static void append_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  }
  static std::uint32_t read_u32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
    return v;
  }
  static void append_frame(std::string& out, std::uint8_t type, std::uint8_t flags,
                           std::int32_t stream, std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>(size >> 16));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    append_u32(out, static_cast<std::uint32_t>(stream));
    out.append(payload);
  }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const int n = ::send(socket_, data.data(), static_cast<int>(data.size()), 0);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool receive_exactly(std::string& into, std::size_t size) {
    into.resize(size);
    for (std::size_t got = 0; got < size;) {
      const int n = ::recv(socket_, into.data() + got, static_cast<int>(size - got), 0);
      if (n <= 0) {
        ended_cleanly_ = n == 0;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool read_frame() {
    std::string head, payload;
    if (!receive_exactly(head, 9)) return false;
    const std::size_t size = (static_cast<std::uint8_t>(head[0]) << 16) |
                             (static_cast<std::uint8_t>(head[1]) << 8) |
                             static_cast<std::uint8_t>(head[2]);
    const auto type = static_cast<std::uint8_t>(head[3]);
    const auto flags = static_cast<std::uint8_t>(head[4]);
    const auto id = static_cast<std::int32_t>(read_u32(head, 5) & 0x7fffffff);
    if (!receive_exactly(payload, size)) return false;
    switch (type) {
      case kSettings:
        if (flags & kAck) break;
        for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
          const auto key =
              static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[at]) << 8) |
                                         static_cast<std::uint8_t>(payload[at + 1]));
          settings_[key] = read_u32(payload, at + 2);
        }
        {
          std::string ack;
          append_frame(ack, kSettings, kAck, 0, {});
          if (!send_all(ack)) return false;
        }
        break;
      case kHeaders:
      case kContinuation: {
        std::size_t start = 0, end = payload.size();
        if (type == kHeaders && (flags & kPadded)) {
          start = 1;
          end -= static_cast<std::uint8_t>(payload[0]);
        }
        if (type == kHeaders && (flags & kPriority)) start += 5;
        block_.append(payload, start, end - start);
        if (flags & kEndHeaders) {
          if (!decode_block(streams_[id])) return false;
          block_.clear();
        }
        if (flags & kEndStream) streams_[id].closed = true;
        break;
      }
      case kData: {
        std::size_t start = 0, end = payload.size();
        if (flags & kPadded) {
          start = 1;
          end -= static_cast<std::uint8_t>(payload[0]);
        }
        streams_[id].body.append(payload, start, end - start);
        if (flags & kEndStream) streams_[id].closed = true;
        if (!payload.empty()) {
          // Give the bytes back at once, so replies of any size come through.
          std::string update, increment;
          append_u32(increment, static_cast<std::uint32_t>(payload.size()));
          append_frame(update, kWindowUpdate, 0, 0, increment);
          append_frame(update, kWindowUpdate, 0, id, increment);
          if (!send_all(update)) return false;
        }
        break;
      }
      case kRstStream:
        streams_[id].reset = read_u32(payload, 0);
        streams_[id].closed = true;
        break;
      case kGoaway:
        goaway_error_ = payload.size() >= 8 ? read_u32(payload, 4) : ~std::uint32_t{0};
        if (payload.size() >= 4) {
          goaway_last_stream_ = static_cast<std::int32_t>(read_u32(payload, 0) & 0x7fffffff);
        }
        break;
      case kWindowUpdate:
        if (payload.size() >= 4) {
          const std::int64_t increment = read_u32(payload, 0) & 0x7fffffff;
          if (id == 0) {
            connection_window_ += increment;
          } else {
            stream_updates_[id] += increment;
          }
        }
        break;
      case kPing:
        if (!(flags & kAck)) {
          std::string pong;
          append_frame(pong, kPing, kAck, 0, payload);
          if (!send_all(pong)) return false;
        }
        break;
      default:
        break;
    }
    return true;
  }

  // What the client may still send on stream `id`: the server's initial window (RFC 9113's
  // default until its settings say otherwise), what it has added, less what has been sent.
  std::int64_t stream_window(std::int32_t id) {
    const auto initial = settings_.find(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
    const std::int64_t start = initial == settings_.end() ? 65535 : initial->second;
    return start + stream_updates_[id] - stream_sent_[id];
  }

  bool decode_block(Stream& stream) {
    auto* in = reinterpret_cast<std::uint8_t*>(block_.data());
    std::size_t left = block_.size();
    for (;;) {
      nghttp2_nv nv;
      int inflate_flags = 0;
      const auto n = nghttp2_hd_inflate_hd2(inflater_, &nv, &inflate_flags, in, left, 1);
      if (n < 0) return false;
      in += n;
      left -= static_cast<std::size_t>(n);
      if (inflate_flags & NGHTTP2_HD_INFLATE_EMIT) {
        const std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
        if (name == ":status") {
          stream.status =
              std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
        }
      }
      if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater_);
        return true;
      }
      if (n == 0 && left == 0) return true;
    }
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  nghttp2_hd_inflater* inflater_ = nullptr;
  std::string block_;  // the header block being received
  std::map<std::int32_t, Stream> streams_;
  std::map<std::uint16_t, std::uint32_t> settings_;
  std::optional<std::uint32_t> goaway_error_;
  std::optional<std::int32_t> goaway_last_stream_;
  bool ended_cleanly_ = false;
  // The server's flow-control windows for what the client sends (send_body).
  std::int64_t connection_window_ = 65535;
  std::map<std::int32_t, std::int64_t> stream_updates_;
  std::map<std::int32_t, std::int64_t> stream_sent_;
};

}  // namespace corvane::testing
