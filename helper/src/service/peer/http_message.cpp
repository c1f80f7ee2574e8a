/*
 * Compares header names without regard to ASCII case, and finds a request header by that
 * comparison.
 */
#include "service/peer/http_message.h"

namespace corvane {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, so "É" and "é" stay unequal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
  for (const auto& field : headers) {
    // The first match wins; the view lives only as long as this head's headers.
    if (equals_ignoring_ascii_case(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

}  // namespace corvane
