/*
 * Turns the split arguments into one of three commands, matching each form by its exact argument
 * count. The SID and the process ID are checked by shape only. Any other list becomes an error
 * that names the first argument.
 */
#include "cli/helper_command.h"

#include "common/text.h"

namespace corvane {
namespace {

bool is_ascii_digit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

}  // namespace

bool is_owner_sid_text(std::wstring_view text) {
  if (!is_valid_utf16(text)) return false;
  constexpr std::wstring_view prefix = L"S-1-";
  if (text.substr(0, prefix.size()) != prefix) return false;
  const std::wstring_view rest = text.substr(prefix.size());

  // parts starts at 1 because the digits after S-1- form one run before any dash. A dash with no
  // digits before it, as in S-1--5, is refused.
  std::size_t parts = 1;
  std::size_t part_length = 0;
  for (const wchar_t ch : rest) {
    if (ch == L'-') {
      if (part_length == 0) return false;
      ++parts;
      part_length = 0;
    } else if (is_ascii_digit(ch)) {
      ++part_length;
    } else {
      return false;
    }
  }
  // A trailing dash leaves part_length at 0 and is refused. Example: S-1-5-18 leaves the text
  // 5-18, which counts 2 parts.
  return part_length != 0 && parts <= 16;
}

std::optional<std::uint32_t> parse_owner_pid(std::wstring_view text) {
  if (!is_valid_utf16(text)) return std::nullopt;
  if (text.empty() || text == L"+" || text == L"-") return std::nullopt;
  // A lone sign was refused above, so only a plus followed by digits gets here. A leading minus,
  // as in -5, fails in the loop.
  if (text.front() == L'+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (const wchar_t ch : text) {
    if (!is_ascii_digit(ch)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - L'0');
    // Checked after every digit, so the value never goes past 10 × 4294967295 + 9 and stays within
    // 64 bits. Leading zeros leave it at 0 and change nothing.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Result<HelperCommand> parse_helper_command(const std::vector<std::wstring>& args) {
  if (args.empty()) {
    return Error("the helper service was registered without an owner; reinstall it");
  }
  const std::wstring& first = args[0];
  // The counts are exact. Extra words after --owner-sid or uninstall fall through to the
  // unknown-command error, which names the first word.
  if (args.size() == 2 && first == L"--owner-sid") {
    if (!is_owner_sid_text(args[1])) return Error("--owner-sid is not a SID");
    return HelperCommand{RunServiceCommand{to_utf8(args[1])}};
  }
  if (args.size() == 1 && first == L"uninstall") return HelperCommand{UninstallCommand{}};
  if (first == L"install") {
    if (args.size() == 3 && args[1] == L"--owner-pid") {
      const auto pid = parse_owner_pid(args[2]);
      if (!pid) return Error("--owner-pid is not a process ID");
      return HelperCommand{InstallCommand{*pid}};
    }
    return Error("install takes exactly --owner-pid <pid>");
  }
  return Error("unknown helper command: " + to_utf8(first));
}

}  // namespace corvane
