/*
 * Screens requests before routing: one is refused when it carries an Origin at all, or when its
 * Host header is empty, is not a URI authority, or names a host other than those in ALLOWED_HOSTS,
 * compared ignoring ASCII case.
 */
#include "service/hub/request_guard.h"

#include <cstddef>

#include "service/peer/http_message.h"

namespace corvane {
namespace {

bool is_ascii_alnum(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

bool is_plain_authority_byte(unsigned char byte) {
  if (is_ascii_alnum(byte)) return true;
  for (char allowed : std::string_view("!$&'()*+,-.;=_~")) {
    if (byte == static_cast<unsigned char>(allowed)) return true;
  }
  return false;
}

// Scans `value` as a URI authority (user information, host, port) and returns its host part, or
// nothing when the value is not an authority.
std::optional<std::string_view> authority_host(std::string_view value) {
  // Colons and the percent flag count only since the last ']' or '@': one colon may follow the
  // host, as in "localhost:8080", and a bracketed literal may hold up to eight.
  int colons = 0;
  bool open_bracket = false;
  bool close_bracket = false;
  bool percent = false;
  std::optional<std::size_t> at_sign;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '/':
      case '?':
      case '#':
        return std::nullopt;  // a path, query or fragment follows: more than an authority
      case ':':
        if (colons == 8) return std::nullopt;
        ++colons;
        break;
      case '[':
        if (percent || open_bracket) return std::nullopt;
        open_bracket = true;
        break;
      case ']':
        if (!open_bracket || close_bracket) return std::nullopt;
        close_bracket = true;
        colons = 0;
        percent = false;
        break;
      case '@':
        at_sign = i;
        colons = 0;
        percent = false;
        break;
      case '%':
        percent = true;
        break;
      default:
        if (!is_plain_authority_byte(byte)) return std::nullopt;
    }
  }
  // A '%' after the last ']' or '@', an unclosed '[', or two colons after them, as in "a:1:2",
  // makes the value no authority.
  if (open_bracket != close_bracket || colons > 1 || percent) return std::nullopt;
  if (at_sign && *at_sign == value.size() - 1) return std::nullopt;

  // With several '@' the last one counts, so "a@b@localhost" yields "localhost"; a trailing '@'
  // was refused above because it leaves an empty host.
  std::string_view host = at_sign ? value.substr(*at_sign + 1) : value;
  // A bracketed host keeps its brackets, so "[::1]:80" yields "[::1]", which matches none of the
  // allowed names.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return host.substr(0, close == std::string_view::npos ? host.size() : close + 1);
  }
  return host.substr(0, host.find(':'));
}

}  // namespace

bool is_visible_header_value(std::string_view value) {
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::optional<RequestRefusal> guard_request(std::optional<std::string_view> origin,
                                            std::optional<std::string_view> host) {
  if (host) {
    // A Host that is present but empty is refused; a request with no Host at all passes this
    // check.
    if (host->empty()) return RequestRefusal::ForbiddenClient;
    const auto named = authority_host(*host);
    if (!named) return RequestRefusal::ForbiddenClient;
    bool allowed = false;
    for (std::string_view name : ALLOWED_HOSTS)
      allowed = allowed || equals_ignoring_ascii_case(*named, name);
    if (!allowed) return RequestRefusal::ForbiddenClient;
  }
  // Browsers send an Origin with every cross-site request; the host application never does.
  if (origin) return RequestRefusal::ForbiddenClient;
  return std::nullopt;
}

}  // namespace corvane
