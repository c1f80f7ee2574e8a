// HTTP/1.x over one connection with Boost.Beast: persistent connections, the request head read
// first, the body only when the request handler asks for it.
// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "service/peer/http_connection.h"

namespace corvane::http_detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// What a request and its body share with the session: the connection, its read buffer and the
// parser that has read the head.
struct Http1Exchange {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<boost::beast::flat_buffer> buffer;
  http::request_parser<http::string_body> parser;
  bool body_taken = false;
  bool body_failed = false;
};

bool expects_continue(const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  return head.version() >= 11 &&
         equals_ignoring_ascii_case(head[http::field::expect], "100-continue");
}

class Http1Body : public RequestBody {
 public:
  explicit Http1Body(std::shared_ptr<Http1Exchange> exchange) : exchange_(std::move(exchange)) {}

  asio::awaitable<Result<std::string>> read_all() override {
    Http1Exchange& x = *exchange_;
    if (x.body_taken) co_return Error("the request body has already been read");
    x.body_taken = true;
    if (!x.parser.is_done()) {
      Connection& c = *x.connection;
      const ClientWait waiting(c);
      // Awaiting the rest of the body: a stop ends the wait, and the request fails as when its
      // client goes. (A body the buffer holds whole is read all the same.)
      c.phase = Connection::Phase::awaiting;
      boost::system::error_code ec;
      if (expects_continue(x.parser) && !c.stopping) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(c.socket, asio::buffer(kContinue, sizeof kContinue - 1),
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!ec) {
        ClientStream stream(c);
        co_await http::async_read(stream, *x.buffer, x.parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
      }
      c.phase = Connection::Phase::busy;
      if (!ec && c.made_room) ec = asio::error::operation_aborted;
      if (ec) {
        x.body_failed = true;
        co_return Error(ec.message());
      }
    }
    co_return std::move(x.parser.get().body());
  }

 private:
  std::shared_ptr<Http1Exchange> exchange_;
};

HttpRequest request_of(const std::shared_ptr<Http1Exchange>& exchange) {
  const auto& head = exchange->parser.get();
  HttpRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::make_unique<Http1Body>(exchange);
  return request;
}

// A reply body as Beast writes it: straight from where its lines lie, all of them handed over as
// one buffer sequence, so the log that many replies share is sent from its one copy of each line.
struct ReplyBodyType {
  using value_type = ReplyBody;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    // At most 199 buffers: the log's 100 lines and the LFs between them.
    using const_buffers_type = std::vector<asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      const SharedLines& lines = body_.lines();
      const_buffers_type buffers;
      buffers.reserve(lines.piece_count());
      for (std::size_t i = 0; i < lines.piece_count(); ++i) {
        const std::string_view piece = lines.piece(i);
        if (!piece.empty()) buffers.emplace_back(piece.data(), piece.size());
      }
      if (buffers.empty()) return boost::none;
      return {{std::move(buffers), false}};
    }

   private:
    const value_type& body_;
  };
};

bool says_close(const HttpReply& reply) {
  for (const auto& h : reply.headers) {
    if (equals_ignoring_ascii_case(h.name, "connection") &&
        equals_ignoring_ascii_case(h.value, "close")) {
      return true;
    }
  }
  return false;
}

// Whether the server can read past the body the handler left unread: not when the client waits
// for a 100 Continue that never came (it need not send the body at all), nor when the declared
// length is beyond the limit.
bool can_read_past_body(const http::request_parser<http::string_body>& parser) {
  if (expects_continue(parser)) return false;
  const auto remaining = parser.content_length_remaining();
  return !remaining || *remaining <= kHttp1ReadPastLimit;
}

// Reads and drops the rest of the body; false when it goes on beyond the limit or the connection
// fails. The parser is driven here so that the limit counts every byte it takes from the
// connection, chunk lines and trailers as well as data; the read buffer's maximum bounds a line
// that does not end.
asio::awaitable<bool> read_past_body(Http1Exchange& x) {
  boost::beast::flat_buffer& buffer = *x.buffer;
  std::uint64_t taken = 0;
  while (!x.parser.is_done()) {
    boost::system::error_code ec;
    if (buffer.size() != 0) {
      const std::size_t used = x.parser.put(buffer.data(), ec);
      buffer.consume(used);
      x.parser.get().body().clear();
      taken += used;
      if (taken > kHttp1ReadPastLimit) co_return false;
      if (ec && ec != http::error::need_more) co_return false;
      if (!ec && used != 0) continue;
    }
    const std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0 || x.connection->stopping) co_return false;
    const std::size_t n = co_await x.connection->socket.async_read_some(
        buffer.prepare(room < 65536 ? room : 65536), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || x.connection->made_room || x.connection->stopping) co_return false;
    x.connection->note_client_bytes(n);
    buffer.commit(n);
  }
  co_return true;
}

asio::awaitable<void> refuse_malformed(Connection& connection, unsigned status) {
  const std::string reply =
      std::string("HTTP/1.1 ") +
      (status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request") +
      "\r\ncontent-length: 0\r\nconnection: close\r\ndate: " + http_date_now() + "\r\n\r\n";
  boost::system::error_code ignored;
  co_await asio::async_write(connection.socket, asio::buffer(reply),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                  boost::beast::flat_buffer initial) {
  auto buffer = std::make_shared<boost::beast::flat_buffer>(std::move(initial));
  Connection& c = *connection;
  // Every end but a failed connection goes through the close after a reply: where the client has
  // already ended its side, that costs one read.
  bool linger = true;
  try {
    for (;;) {
      boost::system::error_code ec;
      // Awaiting the client until the head of its next request is whole: its first byte, or the
      // rest of a head that trickles in.
      c.phase = Connection::Phase::awaiting;
      if (buffer->size() == 0) {
        if (c.stopping) break;
        const std::size_t n = co_await c.socket.async_read_some(
            buffer->prepare(8192), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        c.note_client_bytes(n);
        buffer->commit(n);
      }
      // A stop that came during the last reply ends the connection: no request after it is taken,
      // not even one the buffer holds already. So does the end that made room for another.
      if (c.stopping || c.made_room) break;

      auto exchange = std::make_shared<Http1Exchange>();
      exchange->connection = connection;
      exchange->buffer = buffer;
      exchange->parser.header_limit(kHttp1HeadLimit);
      // A declared length is no fault of framing: every well-formed head goes to the handler, and
      // the routes bound what they read. (Beast 1.74 ranks an absent limit below every declared
      // length and refuses them all, so "no limit" is written as the largest value.)
      exchange->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      // A head that the buffer holds whole is parsed where it lies: the read would find it there
      // too, only after a round through the completion port.
      buffer->consume(exchange->parser.put(buffer->data(), ec));
      if (ec == http::error::need_more) ec = {};
      if (!ec && !exchange->parser.is_header_done()) {
        ClientStream stream(c);
        co_await http::async_read_header(stream, *buffer, exchange->parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && c.made_room) break;
      }
      c.phase = Connection::Phase::busy;
      if (ec) {
        // A client that stops sending in the middle of a head loses the connection (and so does
        // one whose head a stop cut short); a head the parser refuses gets the parser's answer.
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
          co_await refuse_malformed(c, ec == http::error::header_limit ? 431 : 400);
        }
        break;
      }

      const bool is_head = exchange->parser.get().method() == http::verb::head;
      const unsigned version = exchange->parser.get().version();
      const bool client_keeps = exchange->parser.get().keep_alive();
      HttpReply reply;
      {
        const HandlerRun running(connection);
        reply = co_await (*c.handler)(request_of(exchange));
      }
      if (exchange->body_failed || c.made_room) break;

      const bool body_left = !exchange->parser.is_done();
      const bool keep = client_keeps && !says_close(reply) && !c.stopping &&
                        (!body_left || can_read_past_body(exchange->parser));
      http::response<ReplyBodyType> response;
      response.version(version);
      response.result(reply.status);
      for (auto& h : reply.headers) response.insert(h.name, h.value);
      if (response.find(http::field::date) == response.end()) {
        response.set(http::field::date, http_date_now());
      }
      response.body() = std::move(reply.body);
      response.prepare_payload();
      response.keep_alive(keep);
      {
        // In pieces, so that a reply that stops moving shows a client that does not read it.
        http::response_serializer<ReplyBodyType> serializer(response);
        serializer.limit(kReplyPiece);
        ClientStream stream(c);
        c.begin_reply_write();
        if (is_head) {
          co_await http::async_write_header(stream, serializer,
                                            asio::redirect_error(asio::use_awaitable, ec));
        } else {
          co_await http::async_write(stream, serializer,
                                     asio::redirect_error(asio::use_awaitable, ec));
        }
        c.end_reply_write();
      }
      if (ec) {
        linger = false;
        break;
      }
      // A stop, or the end that makes room for another, may have come while the reply was written.
      if (!keep || c.stopping || c.made_room) break;
      if (body_left) {
        // The reply is out: a stop ends the read past the body, and the connection closes.
        c.phase = Connection::Phase::awaiting;
        if (!co_await read_past_body(*exchange)) break;
      }
    }
  } catch (...) {
    // A fault in one connection ends that connection only.
    linger = false;
  }
  if (linger) {
    try {
      co_await close_after_reply(connection);
    } catch (...) {
    }
  }
  c.phase = Connection::Phase::busy;  // nothing is left for a stop to end
  c.close();
}

}  // namespace corvane::http_detail
