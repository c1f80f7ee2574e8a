// A small blocking HTTP/2 client over nghttp2's client session, for tests that run inside Wine
// (prior knowledge, no TLS).
#pragma once

#include <nghttp2/nghttp2.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

// Drives one nghttp2 client session over a blocking loopback socket: request() only queues a
// stream, and run_until_closed or run_until_eof then alternate flush() and receive(), while the
// static callbacks record what arrives into responses_ by stream id.
class H2TestClient {
 public:
  // Per-stream state written by the callbacks; upload and upload_offset are read by read_upload as
  // nghttp2 asks for body bytes.
  struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;
    std::string upload;  // the request body still to send
    std::size_t upload_offset = 0;
  };

  explicit H2TestClient(std::uint16_t port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connected_ reflects only the TCP connect; the session is created even when it fails, and
    // later sends then fail.
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    // The callbacks reach this object through the `this` passed as user data; nghttp2 copies the
    // callback table, so it can be deleted right after.
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    // Only queued here; the preface and SETTINGS go out with the first flush().
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~H2TestClient() {
    nghttp2_session_del(session_);
    closesocket(socket_);
  }

  bool connected() const { return connected_; }

  // Pseudo-headers come first, then `extra` in order; returns the new stream id, or nghttp2's
  // negative error code.
  std::int32_t request(const std::string& method, const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& extra = {},
                       std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "127.0.0.1"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : fields) {
      // The name/value pointers point into `fields`, which only has to live until submit, where
      // nghttp2 copies them.
      nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                     reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.read_callback = &read_upload;
    // An empty body means no data provider, so the HEADERS frame itself ends the stream.
    const bool with_body = !body.empty();
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                                   with_body ? &provider : nullptr, nullptr);
    // Stored after submit, but read_upload runs only during a later flush(), so it always finds
    // the body in place.
    if (id > 0) responses_[id].upload = std::move(body);
    return id;
  }

  // Exchanges frames until every stream in `ids` is closed, the server closes the connection, or
  // a read fails. False on a connection failure before that.
  bool run_until_closed(const std::vector<std::int32_t>& ids) {
    for (;;) {
      // Flushing before the check sends queued requests, settings acks and window updates before
      // blocking in recv.
      if (!flush()) return false;
      bool all = true;
      // operator[] makes an entry for an id never seen, which then stays open until a read fails.
      for (auto id : ids) all = all && responses_[id].closed;
      if (all) return true;
      if (!receive()) return false;
    }
  }

  // Reads until the server ends the connection; true when it did (end of stream or reset).
  bool run_until_eof() {
    for (;;) {
      // Both exits return true: any send or read failure counts as the connection having ended.
      if (!flush()) return true;
      if (!receive()) return true;
    }
  }

  Response& response(std::int32_t id) { return responses_[id]; }
  bool goaway_received() const { return goaway_; }
  bool eof() const { return eof_; }

 private:
  bool flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      // `data` points into the session's own buffer and is valid only until the next call; n == 0
      // means nothing is left to send.
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) return true;
      // A short send is treated as failure rather than retried.
      if (::send(socket_, reinterpret_cast<const char*>(data), static_cast<int>(n), 0) != n) {
        return false;
      }
    }
  }
  bool receive() {
    char buffer[16384];
    const int n = ::recv(socket_, buffer, sizeof buffer, 0);
    // Zero is an orderly FIN, negative a reset or timeout; both mark eof_.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    // The callbacks run inside this call; a negative result is a protocol error in what the server
    // sent.
    return nghttp2_session_mem_recv(session_, reinterpret_cast<std::uint8_t*>(buffer),
                                    static_cast<std::size_t>(n)) >= 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    auto& r = static_cast<H2TestClient*>(user)->responses_[frame->hd.stream_id];
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") r.status = std::stoi(v);
    r.headers.emplace_back(std::move(n), std::move(v));
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* user) {
    static_cast<H2TestClient*>(user)->responses_[id].body.append(
        reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user) {
    auto& r = static_cast<H2TestClient*>(user)->responses_[id];
    r.closed = true;
    // Zero after a normal end of both sides, otherwise the RST_STREAM or GOAWAY code.
    r.error_code = error;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<H2TestClient*>(user)->goaway_ = true;
    return 0;
  }
  static ssize_t read_upload(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user) {
    auto& r = static_cast<H2TestClient*>(user)->responses_[id];
    // Hands out at most `length` bytes per call: a 40000-byte upload with length 16384 goes as
    // 16384, 16384, then 7232 with EOF set.
    const std::size_t n = std::min(length, r.upload.size() - r.upload_offset);
    std::memcpy(buf, r.upload.data() + r.upload_offset, n);
    r.upload_offset += n;
    if (r.upload_offset == r.upload.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Response> responses_;
  bool goaway_ = false;
  bool eof_ = false;
};

}  // namespace corvane::testing
