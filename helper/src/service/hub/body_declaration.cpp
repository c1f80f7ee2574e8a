/*
 * Checks the head of a "start" or "stop" request before its body is read. All content-length
 * fields must agree and stay within kBodyLimit, and a content-type, if one is sent, must be a
 * well-formed application/json media type.
 */
#include "service/hub/body_declaration.h"

#include <string_view>

#include "service/hub/request_guard.h"

namespace corvane {
namespace {

// An optional "+" and one or more digits, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // "+12" reads as 12; an empty text, or "+" alone, gives no length.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Refuses any digit that would carry value past UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_token_char(char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A quoted string with backslash escapes, as a parameter value may be.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // A backslash skips the byte after it, so \" does not end the string; an unterminated string
    // leaves text as it was and fails.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

bool lower_equals(std::string_view text, std::string_view lower) {
  return equals_ignoring_ascii_case(text, lower);
}

// type "/" subtype *( OWS ";" OWS name "=" value ), with the type application and the subtype
// json, up to a "+" suffix.
bool is_json_media_type(std::string_view text) {
  const std::string_view type = take_token(text);
  if (type.empty() || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  const std::string_view subtype = take_token(text);
  if (subtype.empty()) return false;
  for (;;) {
    skip_blanks(text);
    if (text.empty()) break;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_blanks(text);
    // Each parameter needs a name and "=", followed by a quoted or token value.
    if (take_token(text).empty() || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!take_quoted(text) && take_token(text).empty()) return false;
  }
  // Parameters are checked only for form. Type and subtype match without regard to case, and the
  // subtype is cut at its first "+": "Application/JSON; charset=utf-8" and "application/json+x"
  // pass, but "application/ld+json" does not.
  return lower_equals(type, "application") &&
         lower_equals(subtype.substr(0, subtype.find('+')), "json");
}

}  // namespace

std::optional<RequestRefusal> check_declared_length(const HttpRequestHead& request) {
  std::optional<std::uint64_t> declared;
  for (const HeaderField& field : request.headers) {
    if (!equals_ignoring_ascii_case(field.name, "content-length")) continue;
    const auto value = parse_length(field.value);
    // Repeats with the same value are accepted, such as two fields of 10; values of 10 and 12, or
    // any value that does not parse, refuse the request.
    if (!value || (declared && *declared != *value)) return RequestRefusal::LengthMissing;
    declared = value;
  }
  if (!declared) return RequestRefusal::LengthMissing;
  // A length of exactly 4096, the limit, passes.
  if (*declared > kBodyLimit) return RequestRefusal::BodyTooLarge;
  return std::nullopt;
}

std::optional<RequestRefusal> check_json_content_type(const HttpRequestHead& request) {
  const auto value = request.header("content-type");
  if (!value) return std::nullopt;  // a client that says nothing sends JSON
  // An empty value fails here, since the media type needs a type token.
  if (!is_visible_header_value(*value) || !is_json_media_type(*value)) {
    return RequestRefusal::BadContentType;
  }
  return std::nullopt;
}

}  // namespace corvane
