/*
 * Quotes each piece of the service's launch line as the inverse of the command-line splitter's
 * rules. A path holding spaces, quotes or backslashes therefore comes back unchanged.
 */
#include "cli/launch_command.h"

#include <cstddef>

namespace corvane {
namespace {

bool needs_quotes(std::wstring_view piece) {
  if (piece.empty()) return true;
  return piece.find_first_of(L"\" \n\t\v") != std::wstring_view::npos;
}

}  // namespace

std::wstring quote_launch_argument(std::wstring_view piece) {
  if (!needs_quotes(piece)) return std::wstring(piece);
  std::wstring out;
  out.reserve(piece.size() + 2);
  out.push_back(L'"');
  std::size_t i = 0;
  while (i < piece.size()) {
    if (piece[i] != L'\\') {
      if (piece[i] == L'"') out.push_back(L'\\');
      out.push_back(piece[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < piece.size() && piece[i] == L'\\') {
      ++run;
      ++i;
    }
    // Trailing backslashes are doubled so that the closing quote still ends quoting. A piece
    // ending in one backslash gets two before the quote.
    if (i == piece.size()) {
      out.append(2 * run, L'\\');  // before the closing quote
    } else if (piece[i] == L'"') {
      // Example: one backslash then a quote becomes three backslashes and a quote, which the
      // splitter reads back as one backslash and a literal quote.
      out.append(2 * run + 1, L'\\');
      out.push_back(L'"');
      ++i;
    } else {
      // Backslashes not followed by a quote are copied as they are, since the splitter keeps those
      // literal.
      out.append(run, L'\\');
    }
  }
  out.push_back(L'"');
  return out;
}

std::wstring helper_launch_command(std::wstring_view executable_path, std::wstring_view owner_sid) {
  return quote_launch_argument(executable_path) + L' ' + quote_launch_argument(L"--owner-sid") +
         L' ' + quote_launch_argument(owner_sid);
}

}  // namespace corvane
