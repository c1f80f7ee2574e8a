// A small client of the helper's loopback API for end-to-end tests: one request per connection,
// over HTTP/1.1 or over HTTP/2 with prior knowledge (nghttp2's client session).
#pragma once

#include <nghttp2/nghttp2.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::testing {

// Chooses which of detail::http1 and detail::http2 serves a request made through api_request.
enum class Protocol { Http1, Http2 };

inline const char* protocol_name(Protocol p) {
  return p == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2";
}

// status stays 0 when the connection fails, no full head arrives, or (over HTTP/2) the stream
// never closes; content_type keeps the case the server sent.
struct ApiReply {
  int status = 0;  // 0: no reply
  std::string content_type;
  std::string body;
};

namespace detail {

// Winsock is started once per process by the function-local static, whatever the port, and its
// result is not checked. Only a receive timeout is set, so a blocked recv gives up after 60 s and
// ends the read loops of both protocols.
inline SOCKET connect_loopback(std::uint16_t port) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(port);
  DWORD timeout = 60000;  // generous: the machine is shared
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  if (connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// send may take fewer bytes than offered, so the rest is sent again; a result of 0 or an error
// gives false.
inline bool send_all(SOCKET s, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = send(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The request asks the server to close after its reply, and the loop stops when the declared
// Content-Length of body bytes has arrived, or else when recv gives 0 or fails. Content-Length and
// Content-Type go out only for POST.
inline ApiReply http1(std::uint16_t port, const std::string& method, const std::string& path,
                      const std::string& body) {
  ApiReply reply;
  SOCKET s = connect_loopback(port);
  if (s == INVALID_SOCKET) return reply;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  std::string received;
  if (send_all(s, request.data(), request.size())) {
    char buffer[8192];
    for (;;) {
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      // Lowering keeps every offset, so positions found in head index received too; each header
      // line follows a CRLF because the status line comes first.
      const std::string head = lower(received.substr(0, head_end));
      const auto length_at = head.find("\r\ncontent-length:");
      if (length_at != std::string::npos &&
          received.size() >= head_end + 4 + std::stoul(head.substr(length_at + 17))) {
        break;
      }
    }
  }
  closesocket(s);
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos || received.size() < 12) return reply;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, so the size check of 12 guarantees it is
  // there.
  reply.status = std::stoi(received.substr(9, 3));
  const std::string head = lower(received.substr(0, head_end));
  const auto type_at = head.find("\r\ncontent-type:");
  if (type_at != std::string::npos) {
    // 15 is the length of "\r\ncontent-type:"; the value is cut from received, not head, to keep
    // its case.
    const auto value = head.find_first_not_of(' ', type_at + 15);
    reply.content_type = received.substr(value, head.find("\r\n", value) - value);
  }
  reply.body = received.substr(head_end + 4);
  const auto length_at = head.find("\r\ncontent-length:");
  // Any bytes after the declared length are cut off.
  if (length_at != std::string::npos) reply.body.resize(std::stoul(head.substr(length_at + 17)));
  return reply;
}

// Shared by every nghttp2 callback through the user pointer: body_sent counts how much of body_out
// the read callback has handed over, and closed ends the receive loop.
struct Http2Exchange {
  SOCKET socket = INVALID_SOCKET;
  std::string body_out;
  std::size_t body_sent = 0;
  ApiReply reply;
  bool closed = false;
};

inline ApiReply http2(std::uint16_t port, const std::string& method, const std::string& path,
                      const std::string& body) {
  Http2Exchange ex;
  ex.socket = connect_loopback(port);
  if (ex.socket == INVALID_SOCKET) return ex.reply;
  ex.body_out = body;

  // The client session starts with the connection preface, so no HTTP/1.1 upgrade is involved: the
  // server must take HTTP/2 with prior knowledge.
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(
      callbacks,
      [](nghttp2_session*, const uint8_t* data, size_t length, int, void* user) -> ssize_t {
        auto* e = static_cast<Http2Exchange*>(user);
        return send_all(e->socket, reinterpret_cast<const char*>(data), length)
                   ? static_cast<ssize_t>(length)
                   : static_cast<ssize_t>(NGHTTP2_ERR_CALLBACK_FAILURE);
      });
  nghttp2_session_callbacks_set_on_header_callback(
      callbacks,
      [](nghttp2_session*, const nghttp2_frame*, const uint8_t* name, size_t name_length,
         const uint8_t* value, size_t value_length, uint8_t, void* user) -> int {
        auto* e = static_cast<Http2Exchange*>(user);
        const std::string n(reinterpret_cast<const char*>(name), name_length);
        const std::string v(reinterpret_cast<const char*>(value), value_length);
        // The header callback sees every field of the response; only these two are kept.
        if (n == ":status") e->reply.status = std::stoi(v);
        if (n == "content-type") e->reply.content_type = v;
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks,
      [](nghttp2_session*, uint8_t, int32_t, const uint8_t* data, size_t length,
         void* user) -> int {
        static_cast<Http2Exchange*>(user)->reply.body.append(reinterpret_cast<const char*>(data),
                                                             length);
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks, [](nghttp2_session*, int32_t, uint32_t, void* user) -> int {
        static_cast<Http2Exchange*>(user)->closed = true;
        return 0;
      });
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new(&session, callbacks, &ex);
  // The session has taken its own copy of the callbacks, so they can be freed here.
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);

  auto header = [](const char* name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                      std::strlen(name), value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  // These are named locals because header keeps pointers into its string; temporaries would be
  // gone before nghttp2_submit_request reads them.
  const std::string scheme = "http";
  const std::string authority = "127.0.0.1";
  const std::string length = std::to_string(body.size());
  const std::string json = "application/json";
  std::vector<nghttp2_nv> headers{header(":method", method), header(":scheme", scheme),
                                  header(":authority", authority), header(":path", path)};
  nghttp2_data_provider provider{};
  provider.source.ptr = &ex;
  provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                              uint32_t* flags, nghttp2_data_source* source, void*) -> ssize_t {
    auto* e = static_cast<Http2Exchange*>(source->ptr);
    // Gives at most `length` bytes per call and flags the end once all are sent; an empty body
    // gives 0 bytes with EOF on the first call.
    const std::size_t n = std::min(length, e->body_out.size() - e->body_sent);
    std::memcpy(buf, e->body_out.data() + e->body_sent, n);
    e->body_sent += n;
    if (e->body_sent == e->body_out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  };
  if (method == "POST") {
    headers.push_back(header("content-type", json));
    headers.push_back(header("content-length", length));
  }
  nghttp2_submit_request(session, nullptr, headers.data(), headers.size(),
                         method == "POST" ? &provider : nullptr, nullptr);
  char buffer[16384];
  while (!ex.closed) {
    // Sending comes first so that the preface, SETTINGS and the request are out before the
    // blocking recv; later turns also flush acknowledgements the session owes.
    if (nghttp2_session_send(session) != 0) break;
    const int n = recv(ex.socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(buffer),
                                 static_cast<size_t>(n)) < 0) {
      break;
    }
  }
  nghttp2_session_del(session);
  closesocket(ex.socket);
  // A stream that never closed may hold a partial reply, so it is reported as no reply at all.
  if (!ex.closed) ex.reply.status = 0;
  return ex.reply;
}

}  // namespace detail

// One request on a connection of its own.
inline ApiReply api_request(Protocol protocol, std::uint16_t port, const std::string& method,
                            const std::string& path, const std::string& body = {}) {
  // Over HTTP/2 the body goes out only for POST.
  return protocol == Protocol::Http1 ? detail::http1(port, method, path, body)
                                     : detail::http2(port, method, path, body);
}

}  // namespace corvane::testing
