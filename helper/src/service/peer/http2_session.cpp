// HTTP/2 over one connection with nghttp2 (prior knowledge, no TLS): each stream's request goes to
// the request handler in a task of its own on the connection's strand.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include "service/peer/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <iterator>
#include <vector>

namespace corvane::http_detail {
namespace {

namespace asio = boost::asio;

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

}  // namespace

bool H2Session::open() {
  nghttp2_session_callbacks* callbacks = new_callbacks();
  if (!callbacks) return false;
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

bool H2Session::store_header(H2Stream& s, HeaderField field) {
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

void H2Session::release_headers(H2Stream& s) {
  std::vector<HeaderField>().swap(s.headers);
  std::string().swap(s.method);
  std::string().swap(s.path);
  s.header_hold.release();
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
