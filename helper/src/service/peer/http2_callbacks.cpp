// The nghttp2 callbacks of the HTTP/2 session: they only hand the session what nghttp2 has taken
// from the client's bytes (a stream's header block, its fields, its data, its end) and what it has
// sent, and give nghttp2 the bytes of a reply as it asks for them.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <nghttp2/nghttp2.h>

#include <memory>

#include "service/peer/http2_session.h"

namespace corvane::http_detail {

nghttp2_session_callbacks* H2Session::new_callbacks() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return nullptr;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
  return callbacks;
}

int H2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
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

int H2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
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

int H2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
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

int H2Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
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

int H2Session::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
  if (auto it = self->streams_.find(frame->hd.stream_id); it != self->streams_.end()) {
    self->reply_done(*it->second);
  }
  return 0;
}

int H2Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* user) {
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

ssize_t H2Session::read_reply(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                              std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* s = static_cast<H2Stream*>(source->ptr);
  const std::size_t n =
      s->reply_body.lines().copy(s->reply_at, reinterpret_cast<char*>(buf), length);
  s->reply_sent += n;
  if (s->reply_sent == s->reply_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace corvane::http_detail
