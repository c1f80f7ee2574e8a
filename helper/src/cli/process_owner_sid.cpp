#include "cli/process_owner_sid.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <cstddef>
#include <memory>

#include "common/text.h"
#include "common/windows_handles.h"

namespace corvane {

Result<std::string> process_owner_sid(std::uint32_t pid) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return Error::os(GetLastError());

  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return Error::os(GetLastError());
  const UniqueHandle token(raw_token);

  // The first call only tells the size; its own failure (insufficient buffer) is expected.
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return Error::os(GetLastError());

  // TOKEN_USER holds pointers, so the buffer is allocated in whole, aligned 8-byte units.
  const std::size_t units = (static_cast<std::size_t>(needed) + 7) / 8;
  const auto buffer = std::make_unique<std::uint64_t[]>(units);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), static_cast<DWORD>(units * 8),
                           &needed)) {
    return Error::os(GetLastError());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());

  LPWSTR raw_text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &raw_text)) return Error::os(GetLastError());
  const LocalMemory<wchar_t> text(raw_text);
  return to_utf8(text.get());
}

}  // namespace corvane
