// The HTTP/2 session of one connection as its two halves share it (inside the serving layer only):
// what the session does (http2_session.cpp), and the nghttp2 callbacks that only hand it the
// frames it receives and sends (http2_callbacks.cpp).
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <nghttp2/nghttp2.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/peer/header_budget.h"
#include "service/peer/http_connection.h"
#include "service/peer/settings_ack_filter.h"

namespace corvane::http_detail {

// The flow-control windows the server offers, for the connection and for each stream.
inline constexpr std::int32_t kInitialWindow = 1048576;
inline constexpr std::uint32_t kMaxFrameSize = 16384;
// The largest header list a stream may send, counted as RFC 9113 does: each field's name and value
// plus 32 bytes. nghttp2 only announces it: holding to it is ours. The header lists of all requests
// of a connection still held (received, waiting for their handler or in it) stay within it too, so
// one connection holds at most this much of decoded headers, however small the block on the wire
// that names them; what the fields of all connections occupy in memory stays within the server's
// header budget.
inline constexpr std::uint32_t kMaxHeaderListSize = 16777216;
inline constexpr std::size_t kHeaderFieldOverhead = 32;
// The streams one connection may have open at a time (RFC 9113's recommended floor).
inline constexpr std::uint32_t kMaxConcurrentStreams = 100;
// The CONTINUATION frames a header block may take after its HEADERS frame. No field takes more
// bytes on the wire than it counts towards its list (a literal's length prefixes take fewer than
// its 32 bytes, a reference one or a few), so a list within kMaxHeaderListSize, sent in frames of
// kMaxFrameSize, fits in this many with room for the HEADERS frame's padding. The memory a block
// names is bounded by the header accounts; this bound ends a block that never ends, and with it
// the connection, so a client cannot keep the session decoding fields that are only dropped.
inline constexpr std::size_t kMaxContinuations = kMaxHeaderListSize / kMaxFrameSize;

struct H2Stream {
  std::int32_t id = 0;
  std::string method;
  bool is_head = false;
  std::string path;
  std::vector<HeaderField> headers;
  HeaderHold header_hold;        // what the header list holds until it moves into the request
  bool headers_refused = false;  // the header list passed a bound: it is answered 431 unread
  std::string body;              // received and not yet handed to the reader
  std::size_t unconsumed = 0;    // received bytes not yet given back to flow control
  bool end_stream = false;       // the request has ended
  bool closed = false;
  bool stream_closed = false;  // nghttp2 has closed the stream: after its reply, or by a reset
  bool reading = false;        // the handler reads the body
  bool body_taken = false;
  bool discard = false;   // the handler answered without the body
  bool replying = false;  // its reply is submitted, and its last frame not yet sent
  std::shared_ptr<boost::asio::steady_timer> body_signal;
  ReplyBody reply_body;            // sent from where its lines lie, shared or not
  SharedLines::Position reply_at;  // how far it is sent
  std::size_t reply_sent = 0;      // bytes

  void wake_reader() {
    if (body_signal) body_signal->expires_at(boost::asio::steady_timer::time_point::min());
  }
};

class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  explicit H2Session(std::shared_ptr<Connection> c)
      : connection_(std::move(c)),
        write_signal_(connection_->strand),
        linger_limit_(connection_->strand) {}

  ~H2Session() {
    connection_->on_stop = nullptr;
    connection_->on_make_room = nullptr;
    connection_->on_work_ended = nullptr;
    fail_streams();
    if (session_) nghttp2_session_del(session_);
  }

  boost::asio::awaitable<void> run(boost::beast::flat_buffer initial);

  // Gives received body bytes back to flow control.
  void consume(H2Stream& s, std::size_t n) {
    if (n == 0 || !session_) return;
    if (s.closed) {
      nghttp2_session_consume_connection(session_, n);
    } else {
      nghttp2_session_consume(session_, s.id, n);
    }
    kick();
  }

  void respond(const std::shared_ptr<H2Stream>& s, HttpReply reply);
  void kick() { write_signal_.expires_at(boost::asio::steady_timer::time_point::min()); }

 private:
  // The nghttp2 callbacks (http2_callbacks.cpp); `user` is the session, and a reply's data source
  // its stream.
  static nghttp2_session_callbacks* new_callbacks();
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user);
  static ssize_t read_reply(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*);

  // Keeps the field if the accounts have room for it: its listed size on the connection's, and on
  // the server's what keeping it takes in memory, the vector's larger block included while the
  // old one is still there.
  static bool store_header(H2Stream& s, HeaderField field);
  // Frees what the stream still has of its header list (nothing once it is in the request) and
  // takes it off the accounts.
  static void release_headers(H2Stream& s);

  void reply_done(H2Stream& s) {
    if (!s.replying) return;
    s.replying = false;
    --replies_out_;
  }

  bool open();
  void start_handler(std::shared_ptr<H2Stream> s);
  void graceful_stop();
  void end_waiting_streams();
  bool end_to_make_room();
  void fail_streams() {
    for (auto& [id, s] : streams_) {
      s->closed = true;
      s->wake_reader();
    }
    streams_.clear();
  }
  boost::asio::awaitable<void> write_loop(std::shared_ptr<H2Session> self);

  // Hands received bytes to the session; false when it fails on them.
  bool receive(const std::uint8_t* data, std::size_t size) {
    return incoming_.feed(data, size, [this](const std::uint8_t* run, std::size_t n) {
      const ssize_t rv = nghttp2_session_mem_recv(session_, run, n);
      if (rv < 0) receive_error_ = static_cast<int>(rv);
      return rv >= 0;
    });
  }
  // The session failed on what the client sent: the GOAWAY that nghttp2 has queued, or ours with
  // the error's code, goes out before the connection ends (RFC 9113 5.4.1). Nothing the client
  // sends after it reaches the session.
  void end_on_receive_error();
  // All is said: the sending side is shut down, and what the client still sends is read and
  // dropped until it ends its side, for at most its linger time and kLingerBytes, before the
  // connection closes. Closing with bytes unread would send a reset, and a reset makes the
  // client's system throw away what it has received and not yet read, the GOAWAY among it.
  bool begin_linger();

  // The acknowledgements the session sees: the one of the first settings frame, not the one of
  // the frame that carries the stream limit.
  static constexpr std::size_t kPassedAcks = 1;

  std::shared_ptr<Connection> connection_;
  nghttp2_session* session_ = nullptr;
  SettingsAckFilter incoming_{kPassedAcks};
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::size_t replies_out_ = 0;  // streams whose reply is still on its way out
  // The header lists of this connection's requests as listed (what they occupy goes to the
  // server's account); handlers that outlive the connection keep it alive.
  std::shared_ptr<HeaderBudget> header_budget_ = std::make_shared<HeaderBudget>(kMaxHeaderListSize);
  boost::asio::steady_timer write_signal_;
  boost::asio::steady_timer linger_limit_;
  int receive_error_ = 0;
  bool draining_ = false;  // what arrives is read and dropped
  bool dead_ = false;
  bool goaway_sent_ = false;
};

}  // namespace corvane::http_detail
