/*
 * Turns an operating-system code into the helper's error text. It looks up the system message,
 * using ntdll's table for NT-facility codes, cuts trailing white space, and then adds the code in
 * signed decimal.
 */
#include "common/os_error.h"

#include <windows.h>

#include "common/error.h"
#include "common/text.h"

namespace corvane {
namespace {

constexpr DWORD kFacilityNtBit = 0x10000000;

std::string system_message(std::int32_t code) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  DWORD lookup = static_cast<DWORD>(code);
  // NTSTATUS values wrapped as HRESULTs carry their text in ntdll's message table.
  if (lookup & kFacilityNtBit) {
    module = GetModuleHandleW(L"ntdll.dll");
    if (module != nullptr) {
      lookup ^= kFacilityNtBit;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  wchar_t buf[2048];
  const DWORD len = FormatMessageW(flags, module, lookup, 0, buf, 2048, nullptr);
  // A failed lookup still yields text, naming the code and the lookup's own error.
  if (len == 0) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(static_cast<std::int32_t>(GetLastError())) + ")";
  }
  std::wstring_view text(buf, len);
  if (!is_valid_utf16(text)) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  }
  std::string msg = to_utf8(text);
  while (!msg.empty() && (msg.back() == ' ' || msg.back() == '\t' || msg.back() == '\r' ||
                          msg.back() == '\n' || msg.back() == '\v' || msg.back() == '\f')) {
    msg.pop_back();
  }
  return msg;
}

}  // namespace

std::string os_error_text(std::uint32_t code) {
  // The code is printed signed, so 0x80070005 shows as -2147024891.
  const auto signed_code = static_cast<std::int32_t>(code);
  return system_message(signed_code) + " (os error " + std::to_string(signed_code) + ")";
}

Error Error::os(std::uint32_t code) {
  Error e(os_error_text(code));
  e.os_code_ = static_cast<std::int32_t>(code);
  return e;
}

// context keeps the OS code, so os_code() of the result still reports it.
Error Error::winapi(std::uint32_t code) { return Error::os(code).context("IO error in winapi call"); }

}  // namespace corvane
