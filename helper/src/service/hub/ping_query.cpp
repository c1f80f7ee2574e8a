/*
 * Reads the target of a "ping" as URL-encoded form data and yields its one coreSha256 pair.
 * decode_ping_query splits the query on "&" and passes each name and value through form_decode,
 * which turns "+" and "%XY" into bytes and then repairs those bytes as UTF-8. Names are compared
 * only after decoding, so an encoded name still counts.
 */
#include "service/hub/ping_query.h"

#include <cstdint>
#include <string>

namespace corvane {
namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Reads `bytes` as UTF-8, replacing each maximal invalid subpart by U+FFFD, as browsers decode.
std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t needed = 0;
    // UTF-8 forbids overlong forms, surrogates and values past U+10FFFF, so some leads narrow this
    // range below.
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t length = 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k) {
      // A sequence cut off by the end of the input is a single invalid subpart.
      if (i + length >= bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[i + length]);
      const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      ++length;
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      append_replacement(out);
    }
    i += length;
  }
  return out;
}

// "+" is a space, "%XY" the byte XY; any other "%" stays as it is.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '+') {
      bytes.push_back(' ');
    } else if (ch == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(ch);
    }
  }
  return utf8_with_replacement(bytes);
}

}  // namespace

std::optional<PingParams> decode_ping_query(std::string_view target) {
  const std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  std::optional<PingParams> params;
  for (std::size_t start = 0; start < query.size();) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    // Empty pieces, as in "a&&b" or a trailing "&", are skipped and not refused.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Without "=", `eq` is npos and the whole piece is the name; the value is then empty.
    if (form_decode(piece.substr(0, eq)) != "coreSha256" || params) return std::nullopt;
    params = PingParams{eq == std::string_view::npos ? std::string()
                                                     : form_decode(piece.substr(eq + 1))};
  }
  return params;
}

}  // namespace corvane
