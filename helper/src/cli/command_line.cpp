/*
 * Skips the program name, then builds each later argument in one buffer. A separator ends an
 * argument only outside quotes. Backslash runs are resolved when the character after them is seen.
 */
#include "cli/command_line.h"

#include <cstddef>

namespace corvane {
namespace {

bool is_separator(wchar_t ch) { return ch == L' ' || ch == L'\t'; }

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  const std::size_t end = line.size();
  std::size_t i = 0;

  // The program name: quotes only switch the quoted state; backslashes are plain characters.
  bool quoted = false;
  while (i < end) {
    const wchar_t ch = line[i];
    if (ch == L'"') {
      quoted = !quoted;
    } else if (!quoted && is_separator(ch)) {
      break;
    }
    ++i;
  }
  while (i < end && is_separator(line[i])) ++i;

  std::wstring current;
  quoted = false;
  // At an unquoted separator the argument is pushed and the whole run of separators is skipped, so
  // repeated spaces give no empty arguments.
  while (i < end) {
    const wchar_t ch = line[i];
    if (is_separator(ch) && !quoted) {
      args.push_back(std::move(current));
      current.clear();
      while (i < end && is_separator(line[i])) ++i;
      continue;
    }
    if (ch == L'\\') {
      // Example: three backslashes then a quote give one backslash and a literal quote. Two
      // backslashes then a quote give one backslash, and that quote then opens or closes quoting.
      std::size_t run = 0;
      while (i < end && line[i] == L'\\') {
        ++run;
        ++i;
      }
      if (i < end && line[i] == L'"') {
        current.append(run / 2, L'\\');
        if (run % 2 == 1) {
          current.push_back(L'"');
          ++i;
        }
        // With an even run the quote is handled as a quote on the next pass.
      } else {
        current.append(run, L'\\');
      }
      continue;
    }
    if (ch == L'"') {
      if (!quoted) {
        quoted = true;
        ++i;
      } else if (i + 1 < end && line[i + 1] == L'"') {
        current.push_back(L'"');
        i += 2;
      } else if (i + 1 == end) {
        args.push_back(std::move(current));
        return args;
      } else {
        quoted = false;
        ++i;
      }
      continue;
    }
    current.push_back(ch);
    ++i;
  }
  // An empty argument is kept only if quoting was left open. Separators at the end add nothing,
  // because the loop above has already pushed the argument before them.
  if (!current.empty() || quoted) args.push_back(std::move(current));
  return args;
}

}  // namespace corvane
