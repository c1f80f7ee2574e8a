/*
 * Routes each loopback HTTP request. The Origin and Host values and the guard come first, then the
 * path picks one of four routes, then the method is checked. Ping decodes its query. Start and
 * stop check the declared body, read it and decode it as JSON. Each of these runs its body on the
 * blocking pool while the network coroutine is suspended, and logs answers directly. Refusals
 * become replies through reply_for_refusal, and a body task that ends abnormally becomes an error
 * reply.
 */
#include "service/hub/helper_request.h"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/body_declaration.h"
#include "service/hub/body_task.h"
#include "service/hub/logs_route.h"
#include "service/hub/params_json.h"
#include "service/hub/ping.h"
#include "service/hub/ping_query.h"
#include "service/hub/replies.h"
#include "service/hub/request_guard.h"
#include "service/hub/request_refusal.h"

namespace corvane {
namespace {

enum class Route { Ping, Start, Stop, Logs };

// "/segment" or "/segment/", byte for byte: the path is neither case-folded nor percent-decoded.
bool path_names(std::string_view path, std::string_view segment) {
  // Example: "/ping" and "/ping/" match, but "/pingx", "/Ping" and "/ping//" do not.
  if (path.size() < 1 + segment.size() || path.front() != '/') return false;
  if (path.substr(1, segment.size()) != segment) return false;
  const std::string_view rest = path.substr(1 + segment.size());
  return rest.empty() || rest == "/";
}

bool is_scheme(std::string_view text) {
  // A URI scheme is a letter followed by letters, digits, '+', '-' or '.'.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (const char ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') {
      return false;
    }
  }
  return true;
}

// The path of the request target without its query. A target in absolute form
// ("http://host/path?query", which HTTP/1.1 servers must accept) is routed by its path; its
// authority plays no part, the guard reads the Host header only.
std::string_view request_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  const std::size_t scheme_end = target.find("://");
  // Three kinds of target pass through unchanged and are matched as they are: origin form, a
  // target without "://", and one with a non-scheme before "://". So "ping" on its own finds no
  // route.
  if (target.empty() || target.front() == '/' || scheme_end == std::string_view::npos ||
      !is_scheme(target.substr(0, scheme_end))) {
    return target;
  }
  const std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  return path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
}

std::optional<Route> route_of(std::string_view path) {
  if (path_names(path, "ping")) return Route::Ping;
  if (path_names(path, "start")) return Route::Start;
  if (path_names(path, "stop")) return Route::Stop;
  if (path_names(path, "logs")) return Route::Logs;
  return std::nullopt;
}

// The declared length and the content type decide before any byte of the body is read.
std::optional<RequestRefusal> check_body_declaration(const HttpRequestHead& request) {
  // The length is checked first, so a request that fails both checks gets the length refusal.
  if (auto refusal = check_declared_length(request)) return refusal;
  return check_json_content_type(request);
}

// GCC 12 destroys class temporaries of a co_await expression twice, so every awaitable below is
// made in a statement of its own from named values.

boost::asio::awaitable<HttpReply> ping_route(const HttpRequest& request, BlockingPool& pool,
                                             const RouteBodies& bodies) {
  auto params = decode_ping_query(request.target);
  if (!params) co_return reply_for_refusal(RequestRefusal::BadPingQuery);
  // The task owns copies of the body and the params, because it runs on a pool thread while this
  // frame is suspended. The lambda is mutable so that params can be moved into the body.
  std::function<HttpReply()> task = [body = bodies.ping, params = std::move(*params)]() mutable {
    return body(std::move(params));
  };
  auto running = run_body_task(pool, std::move(task));
  auto outcome = co_await std::move(running);
  // A reply from the body passes through unchanged, error statuses included. Only an abnormal end
  // of the task reaches the next line.
  if (outcome) co_return std::move(outcome).value();
  co_return ping_reply(Error("Helper ping task failed: " + outcome.error().message()));
}

template <typename Params, typename Decode>
boost::asio::awaitable<HttpReply> core_route(HttpRequest& request, BlockingPool& pool,
                                             const std::function<HttpReply(Params)>& body,
                                             Decode decode, std::string_view failure_prefix) {
  // The request is refused before any byte of the body is read. read_all runs only after this
  // check.
  if (auto refusal = check_body_declaration(request)) co_return reply_for_refusal(*refusal);
  auto reading = request.body->read_all();
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return reply_for_refusal(RequestRefusal::BodyReadFailed);
  std::optional<Params> params = decode(*bytes);
  if (!params) co_return reply_for_refusal(RequestRefusal::BadJsonBody);
  std::function<HttpReply()> task = [body, params = std::move(*params)]() mutable {
    return body(std::move(params));
  };
  auto running = run_body_task(pool, std::move(task));
  auto outcome = co_await std::move(running);
  if (outcome) co_return std::move(outcome).value();
  co_return error_reply_with_message(kCodeInternalError,
                                     std::string(failure_prefix) + outcome.error().message(), 500);
}

}  // namespace

boost::asio::awaitable<HttpReply> handle_helper_request(HttpRequest request, BlockingPool& pool,
                                                        std::shared_ptr<const RouteBodies> bodies) {
  const auto origin = request.header("origin");
  if (origin && !is_visible_header_value(*origin)) {
    co_return reply_for_refusal(RequestRefusal::BadHeaderValue);
  }
  const auto host = request.header("host");
  if (host && !is_visible_header_value(*host)) {
    co_return reply_for_refusal(RequestRefusal::BadHeaderValue);
  }
  if (auto refusal = guard_request(origin, host)) co_return reply_for_refusal(*refusal);

  const auto route = route_of(request_path(request.target));
  if (!route) co_return reply_for_refusal(RequestRefusal::RouteNotFound);

  // Ping and logs accept only GET, and start and stop only POST. Any other method, HEAD included,
  // is refused.
  const bool wants_get = *route == Route::Ping || *route == Route::Logs;
  if (request.method != (wants_get ? "GET" : "POST")) {
    co_return reply_for_refusal(RequestRefusal::WrongMethod);
  }
  const RouteBodies& routes = *bodies;  // the parameter keeps them alive to the end
  // The chosen route's coroutine is only created here and runs at the co_await below. It refers to
  // request, which this frame owns by value, so that reference stays valid while the frame is
  // suspended.
  std::optional<boost::asio::awaitable<HttpReply>> route_reply;
  switch (*route) {
    case Route::Ping:
      route_reply.emplace(ping_route(request, pool, routes));
      break;
    case Route::Start:
      route_reply.emplace(core_route<StartParams>(request, pool, routes.start, decode_start_params,
                                                  "Core start task failed: "));
      break;
    case Route::Stop:
      route_reply.emplace(core_route<StopParams>(request, pool, routes.stop, decode_stop_params,
                                                 "Core stop task failed: "));
      break;
    case Route::Logs:
      break;
  }
  if (route_reply) co_return co_await std::move(*route_reply);
  co_return logs_reply();
}

RequestHandler make_helper_request_handler(BlockingPool& pool, RouteBodies bodies) {
  // The bodies are shared through a reference count, so each request's coroutine keeps them alive
  // even if the handler is destroyed first. The pool is captured by reference only.
  auto shared = std::make_shared<const RouteBodies>(std::move(bodies));
  return [&pool, shared](HttpRequest request) {
    return handle_helper_request(std::move(request), pool, shared);
  };
}

}  // namespace corvane
