// HTTP/2 over one connection with nghttp2 (prior knowledge, no TLS): each stream's request goes to
// the request handler in a task of its own on the connection's strand.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <iterator>
#include <map>
#include <vector>

#include "service/peer/header_budget.h"
#include "service/peer/http_connection.h"
#include "service/peer/settings_ack_filter.h"

namespace corvane::http_detail {
namespace {

namespace asio = boost::asio;

// The flow-control windows the server offers, for the connection and for each stream.
constexpr std::int32_t kInitialWindow = 1048576;
constexpr std::uint32_t kMaxFrameSize = 16384;
// The largest header list a stream may send, counted as RFC 9113 does: each field's name and value
// plus 32 bytes. nghttp2 only announces it: holding to it is ours. The header lists of all requests
// of a connection still held (received, waiting for their handler or in it) stay within it too, so
// one connection holds at most this much of decoded headers, however small the block on the wire
// that names them; what the fields of all connections occupy in memory stays within the server's
// header budget.
constexpr std::uint32_t kMaxHeaderListSize = 16777216;
constexpr std::size_t kHeaderFieldOverhead = 32;
// The streams one connection may have open at a time (RFC 9113's recommended floor).
constexpr std::uint32_t kMaxConcurrentStreams = 100;
// The CONTINUATION frames a header block may take after its HEADERS frame. No field takes more
// bytes on the wire than it counts towards its list (a literal's length prefixes take fewer than
// its 32 bytes, a reference one or a few), so a list within kMaxHeaderListSize, sent in frames of
// kMaxFrameSize, fits in this many with room for the HEADERS frame's padding. The memory a block
// names is bounded by the header accounts; this bound ends a block that never ends, and with it
// the connection, so a client cannot keep the session decoding fields that are only dropped.
constexpr std::size_t kMaxContinuations = kMaxHeaderListSize / kMaxFrameSize;

// The error code of the GOAWAY for a receive error that nghttp2 leaves the connection to end.
std::uint32_t goaway_code_for(int receive_error) {
  switch (receive_error) {
    case NGHTTP2_ERR_FLOODED:
    case NGHTTP2_ERR_TOO_MANY_CONTINUATIONS:
      return NGHTTP2_ENHANCE_YOUR_CALM;
    case NGHTTP2_ERR_BAD_CLIENT_MAGIC:
      return NGHTTP2_PROTOCOL_ERROR;
    default:
      return NGHTTP2_INTERNAL_ERROR;
  }
}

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
  std::shared_ptr<asio::steady_timer> body_signal;
  ReplyBody reply_body;            // sent from where its lines lie, shared or not
  SharedLines::Position reply_at;  // how far it is sent
  std::size_t reply_sent = 0;      // bytes

  void wake_reader() {
    if (body_signal) body_signal->expires_at(asio::steady_timer::time_point::min());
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

  asio::awaitable<void> run(boost::beast::flat_buffer initial);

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
  void kick() { write_signal_.expires_at(asio::steady_timer::time_point::min()); }

 private:
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    // A reset stream frees its place among the open streams while its handler still runs, so
    // the handlers themselves are held to the stream limit too: a client that resets its streams
    // and opens new ones cannot pile them up.
    if (self->connection_->running_handlers >= kMaxConcurrentStreams) {
      nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    auto s = std::make_shared<H2Stream>();
    s->id = frame->hd.stream_id;
    s->header_hold = HeaderHold(self->header_budget_, &server_header_budget());
    self->streams_[s->id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto it = self->streams_.find(frame->hd.stream_id);
    if (it == self->streams_.end()) return 0;
    H2Stream& s = *it->second;
    if (s.headers_refused) return 0;
    // nghttp2 hands over no field of more than 64 KiB, so the copies made before the check are
    // small.
    if (!store_header(s, {{reinterpret_cast<const char*>(name), namelen},
                          {reinterpret_cast<const char*>(value), valuelen}})) {
      release_headers(s);
      s.headers_refused = true;
    }
    return 0;
  }

  // Keeps the field if the accounts have room for it: its listed size on the connection's, and on
  // the server's what keeping it takes in memory, the vector's larger block included while the
  // old one is still there.
  static bool store_header(H2Stream& s, HeaderField field) {
    const std::size_t listed = field.name.size() + field.value.size() + kHeaderFieldOverhead;
    const bool pseudo = !field.name.empty() && field.name[0] == ':';
    if (field.name == ":method" || field.name == ":path") {
      if (!s.header_hold.add(listed, heap_bytes(field.value))) return false;
      if (field.name == ":path") {
        s.path = std::move(field.value);
      } else {
        s.is_head = field.value == "HEAD";
        s.method = std::move(field.value);
      }
      return true;
    }
    if (pseudo) return s.header_hold.add(listed, 0);
    const std::size_t capacity = s.headers.capacity();
    const std::size_t grown = s.headers.size() < capacity ? capacity : capacity * 2 + 8;
    const std::size_t old_block = vector_block_bytes<HeaderField>(capacity);
    const std::size_t new_block = grown == capacity ? 0 : vector_block_bytes<HeaderField>(grown);
    if (!s.header_hold.add(listed, heap_bytes(field.name) + heap_bytes(field.value) + new_block)) {
      return false;
    }
    if (new_block) {
      s.headers.reserve(grown);
      s.header_hold.give_back_stored(old_block);
    }
    s.headers.push_back(std::move(field));
    return true;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = self->streams_.find(frame->hd.stream_id);
    if (it == self->streams_.end()) return 0;
    auto s = it->second;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      s->end_stream = true;
      s->wake_reader();
    }
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (s->headers_refused) {
        self->respond(s, HttpReply{431, {}, {}});
      } else {
        self->start_handler(std::move(s));
      }
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    auto* self = static_cast<H2Session*>(user);
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) {
      nghttp2_session_consume_connection(self->session_, len);
      return 0;
    }
    H2Stream& s = *it->second;
    if (s.discard) {
      nghttp2_session_consume(self->session_, stream_id, len);
      return 0;
    }
    s.body.append(reinterpret_cast<const char*>(data), len);
    // Until the handler asks for the body, the stream's window holds the client back.
    if (s.reading) {
      nghttp2_session_consume(self->session_, stream_id, len);
    } else {
      s.unconsumed += len;
    }
    s.wake_reader();
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    if (auto it = self->streams_.find(frame->hd.stream_id); it != self->streams_.end()) {
      self->reply_done(*it->second);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    auto* self = static_cast<H2Session*>(user);
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) return 0;
    auto s = it->second;
    self->streams_.erase(it);
    self->reply_done(*s);
    release_headers(*s);
    s->closed = true;
    s->stream_closed = true;
    if (s->unconsumed) nghttp2_session_consume_connection(self->session_, s->unconsumed);
    s->unconsumed = 0;
    s->wake_reader();
    return 0;
  }

  static ssize_t read_reply(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* s = static_cast<H2Stream*>(source->ptr);
    const std::size_t n =
        s->reply_body.lines().copy(s->reply_at, reinterpret_cast<char*>(buf), length);
    s->reply_sent += n;
    if (s->reply_sent == s->reply_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // Frees what the stream still has of its header list (nothing once it is in the request) and
  // takes it off the accounts.
  static void release_headers(H2Stream& s) {
    std::vector<HeaderField>().swap(s.headers);
    std::string().swap(s.method);
    std::string().swap(s.path);
    s.header_hold.release();
  }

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
  asio::awaitable<void> write_loop(std::shared_ptr<H2Session> self);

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
  asio::steady_timer write_signal_;
  asio::steady_timer linger_limit_;
  int receive_error_ = 0;
  bool draining_ = false;  // what arrives is read and dropped
  bool dead_ = false;
  bool goaway_sent_ = false;
};

// Dies with the request, and with it what the request's header list holds of the accounts.
class H2Body : public RequestBody {
 public:
  H2Body(std::weak_ptr<H2Session> session, std::shared_ptr<Connection> connection,
         std::shared_ptr<H2Stream> stream, HeaderHold headers)
      : session_(std::move(session)),
        connection_(std::move(connection)),
        stream_(std::move(stream)),
        header_hold_(std::move(headers)) {}

  asio::awaitable<Result<std::string>> read_all() override {
    H2Stream& s = *stream_;
    if (s.body_taken) co_return Error("the request body has already been read");
    s.body_taken = true;
    s.reading = true;
    if (auto session = session_.lock()) {
      const std::size_t n = s.unconsumed;
      s.unconsumed = 0;
      session->consume(s, n);
    }
    auto executor = co_await asio::this_coro::executor;
    const ClientWait waiting(*connection_);
    while (!s.end_stream && !s.closed) {
      s.body_signal = std::make_shared<asio::steady_timer>(executor);
      s.body_signal->expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await s.body_signal->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    s.body_signal.reset();
    if (!s.end_stream) co_return Error("the stream ended before its request body");
    co_return std::move(s.body);
  }

 private:
  std::weak_ptr<H2Session> session_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<H2Stream> stream_;
  HeaderHold header_hold_;
};

// Holds the connection until the handler is done: what a request holds counts as its connection's,
// against the server's limit on open connections, even after the client has gone.
asio::awaitable<void> handle_stream(std::weak_ptr<H2Session> weak, std::shared_ptr<H2Stream> s,
                                    HttpRequest request, HandlerRun running) {
  Connection& connection = running.connection();
  const auto handler = connection.handler;
  // Closed before its handler began (reset in the same read as its headers): nobody waits for the
  // reply, and the request is not run.
  if (s->stream_closed) co_return;
  HttpReply reply;
  try {
    reply = co_await (*handler)(std::move(request));
  } catch (...) {
    reply = HttpReply{500, {}, {}};
  }
  if (auto session = weak.lock()) session->respond(s, std::move(reply));
}

bool H2Session::open() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // The body of a request is given back to flow control only as the handler reads it.
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_option_set_max_continuations(option, kMaxContinuations);
  const int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    session_ = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kInitialWindow)},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrameSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
  };
  // The stream limit in a frame of its own, the second, whose acknowledgement the session never
  // sees (kPassedAcks): a stream past it is refused alone.
  const nghttp2_settings_entry limit[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, limit, std::size(limit)) != 0) {
    return false;
  }
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kInitialWindow) == 0;
}

// The request is whole when its handler is spawned: a reset that comes in the same read cannot
// take its fields away before the handler sees them.
void H2Session::start_handler(std::shared_ptr<H2Stream> s) {
  HttpRequest request;
  request.method = std::move(s->method);
  request.target = std::move(s->path);
  request.headers = std::move(s->headers);
  request.body =
      std::make_unique<H2Body>(weak_from_this(), connection_, s, std::move(s->header_hold));
  asio::co_spawn(
      connection_->strand,
      handle_stream(weak_from_this(), std::move(s), std::move(request), HandlerRun(connection_)),
      asio::detached);
}

void H2Session::respond(const std::shared_ptr<H2Stream>& s, HttpReply reply) {
  release_headers(*s);
  if (s->closed || dead_ || !session_) return;
  if (!s->body_taken) {
    // The handler answered without the body: what arrives of it is dropped, and the windows stay
    // open for the other streams.
    s->discard = true;
    s->body.clear();
    const std::size_t n = s->unconsumed;
    s->unconsumed = 0;
    consume(*s, n);
  }
  const bool is_head = s->is_head;
  const std::string status = std::to_string(reply.status);
  std::vector<std::string> names;
  names.reserve(reply.headers.size());
  bool has_length = false;
  bool has_date = false;
  std::vector<nghttp2_nv> nva;
  auto add = [&nva](const std::string& name, const std::string& value) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  static const std::string kStatus = ":status";
  add(kStatus, status);
  for (const auto& h : reply.headers) {
    // A connection-specific field has no place on HTTP/2.
    if (equals_ignoring_ascii_case(h.name, "connection")) continue;
    std::string lower = h.name;
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    has_length = has_length || lower == "content-length";
    has_date = has_date || lower == "date";
    names.push_back(std::move(lower));
    add(names.back(), h.value);
  }
  static const std::string kLength = "content-length";
  static const std::string kDate = "date";
  const std::string length = std::to_string(reply.body.size());
  const std::string date = http_date_now();
  if (!has_length) add(kLength, length);
  if (!has_date) add(kDate, date);
  s->reply_body = std::move(reply.body);
  s->reply_at = {};
  s->reply_sent = 0;
  nghttp2_data_provider provider{};
  provider.source.ptr = s.get();
  provider.read_callback = &H2Session::read_reply;
  const bool with_body = !is_head && !s->reply_body.empty();
  if (nghttp2_submit_response(session_, s->id, nva.data(), nva.size(),
                              with_body ? &provider : nullptr) == 0) {
    s->replying = true;
    ++replies_out_;
  }
  kick();
}

void H2Session::end_on_receive_error() {
  draining_ = true;
  fail_streams();
  // Does nothing when nghttp2 has queued a GOAWAY of its own that ends the session.
  if (nghttp2_session_terminate_session(session_, goaway_code_for(receive_error_)) != 0) {
    dead_ = true;
  }
  kick();
}

bool H2Session::begin_linger() {
  draining_ = true;
  boost::system::error_code ec;
  connection_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return false;
  linger_limit_.expires_after(connection_->linger_time());
  linger_limit_.async_wait([weak = weak_from_this()](boost::system::error_code e) {
    if (auto self = weak.lock(); self && !e) self->connection_->close();
  });
  return true;
}

void H2Session::graceful_stop() {
  // A stop ends the wait for the client's end.
  if (draining_) {
    connection_->close();
    return;
  }
  if (goaway_sent_ || !session_) return;
  goaway_sent_ = true;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  end_waiting_streams();
  kick();
}

// During a stop, once no handler is at work and no reply is on its way out, the streams left wait
// only on the client (a header block or a body not yet complete, a body the handler left unread):
// each is reset with CANCEL, and a handler that waits for its body gets the failure it gets when
// the stream ends. With the streams gone, the connection closes as after its GOAWAY.
void H2Session::end_waiting_streams() {
  if (!connection_->stopping || draining_ || dead_ || !session_) return;
  if (connection_->working > 0 || replies_out_ > 0) return;
  for (auto& [id, s] : streams_) {
    if (s->closed) continue;
    s->closed = true;
    s->discard = true;  // what still comes of its body is dropped
    std::string().swap(s->body);
    release_headers(*s);
    s->wake_reader();
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
}

// Nothing is at work for the client: GOAWAY with the last stream taken (NO_ERROR when no stream is
// open, CANCEL for those that are), and the close as after any GOAWAY. A handler that waits for
// its body gets the failure it gets when the stream ends, and a reply that waits for the client's
// window goes no further. A client that does not read is not waited for beyond the linger time.
bool H2Session::end_to_make_room() {
  // Frames it could send now, which the write loop has yet to take.
  if (!dead_ && session_ && !draining_ && !connection_->writing &&
      nghttp2_session_want_write(session_)) {
    return false;
  }
  if (dead_ || !session_) return true;
  // All is said, or a client that does not read would never see the GOAWAY behind the reply its
  // socket does not take: the connection closes now.
  if (draining_ || connection_->writing) {
    dead_ = true;
    connection_->close();
    return true;
  }
  draining_ = true;
  goaway_sent_ = true;
  const std::uint32_t code = streams_.empty() ? NGHTTP2_NO_ERROR : NGHTTP2_CANCEL;
  if (nghttp2_session_terminate_session(session_, code) != 0) dead_ = true;
  // What the streams still hold goes now: nothing more of them is read or sent.
  for (auto& [id, s] : streams_) {
    s->closed = true;
    std::string().swap(s->body);
    release_headers(*s);
    s->wake_reader();
  }
  linger_limit_.expires_after(connection_->linger_time());
  linger_limit_.async_wait([weak = weak_from_this()](boost::system::error_code e) {
    if (auto self = weak.lock(); self && !e) self->connection_->close();
  });
  kick();
  return true;
}

asio::awaitable<void> H2Session::write_loop(std::shared_ptr<H2Session>) {
  std::string out;
  bool all_said = false;
  try {
    for (;;) {
      write_signal_.expires_at(asio::steady_timer::time_point::max());
      if (dead_) break;
      end_waiting_streams();
      boost::system::error_code ec;
      if (all_said) {
        // Until the reader has seen the client's end.
        co_await write_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      out.clear();
      for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          dead_ = true;
          break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        if (out.size() >= 65536) break;
      }
      if (!out.empty()) {
        connection_->begin_reply_write();
        co_await asio::async_write(connection_->socket, asio::buffer(out),
                                   asio::redirect_error(asio::use_awaitable, ec));
        connection_->end_reply_write();
        if (ec) break;
        continue;
      }
      if (dead_) break;
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
        // A stopping connection lingers too: the client acknowledges the last reply's data with
        // window updates as it reads, so they are still on their way, and closing with them
        // unread would reset the connection and could take that reply from the client.
        if (!begin_linger()) break;
        all_said = true;
        continue;
      }
      co_await write_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  } catch (...) {
  }
  linger_limit_.cancel();
  dead_ = true;
  fail_streams();
  // The reader's pending read ends with this.
  connection_->close();
}

asio::awaitable<void> H2Session::run(boost::beast::flat_buffer initial) {
  if (!open()) co_return;
  connection_->on_stop = [this] { graceful_stop(); };
  connection_->on_make_room = [this] { return end_to_make_room(); };
  connection_->on_work_ended = [this] { kick(); };
  if (connection_->stopping) graceful_stop();
  asio::co_spawn(connection_->strand, write_loop(shared_from_this()), asio::detached);

  const auto first = initial.data();
  if (!receive(static_cast<const std::uint8_t*>(first.data()), first.size())) {
    end_on_receive_error();
  }
  kick();
  std::vector<std::uint8_t> buffer(16384);
  std::uint64_t dropped = 0;
  while (!dead_) {
    boost::system::error_code ec;
    const std::size_t n = co_await connection_->socket.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || dead_) break;
    connection_->note_client_bytes(n);
    if (draining_) {
      dropped += n;
      if (dropped > kLingerBytes) break;
      continue;
    }
    if (!receive(buffer.data(), n)) end_on_receive_error();
    kick();
  }
  dead_ = true;
  connection_->on_stop = nullptr;
  connection_->on_make_room = nullptr;
  connection_->on_work_ended = nullptr;
  fail_streams();
  kick();
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                  boost::beast::flat_buffer buffer) {
  connection->phase = Connection::Phase::busy;
  auto session = std::make_shared<H2Session>(std::move(connection));
  try {
    co_await session->run(std::move(buffer));
  } catch (...) {
  }
}

}  // namespace corvane::http_detail
