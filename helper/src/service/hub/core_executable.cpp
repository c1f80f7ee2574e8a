/*
 * Finds the core executable beside the helper's own and gives the digest, fixed at build time,
 * that it must match. The helper's path comes from the system in a buffer that grows until the
 * path fits. The core's path is that path's directory plus a fixed file name.
 */
#include "service/hub/core_executable.h"

#include <windows.h>

#include "core_digest.h"

namespace corvane {

std::string_view expected_core_sha256() { return CORVANE_EXPECTED_CORE_SHA256; }

Result<std::wstring> helper_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return Error::os(GetLastError());
    // GetModuleFileNameW returns the full buffer size when it had to truncate, so only a shorter
    // length means the whole path was copied. A long path therefore tries 260, then 520, then 1040
    // characters.
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    // The path was cut to fit: try again with room for more.
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::wstring> core_executable_path() {
  auto helper = helper_executable_path();
  if (!helper) return std::move(helper).error();
  const std::wstring& path = *helper;
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return Error("helper executable has no parent directory");
  std::wstring directory = path.substr(0, separator + 1);
  if (directory.back() != L'\\' && directory.back() != L'/') directory.push_back(L'\\');
  return directory + L"CorvaneCore.exe";
}

}  // namespace corvane
