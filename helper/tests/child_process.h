// Child processes of the tests: build paths as Windows programs reach them, a command line run to
// its end, and a process ID that named a process a moment ago.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "common/text.h"

namespace corvane::testing {

// A path of the build as a Windows program reaches it: a Linux path through drive Z:.
inline std::wstring windows_path(const char* build_path) {
  std::wstring path = to_wide(build_path);
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Runs `command_line`, waits up to `wait_ms` for its end and gives its exit code (0xFFFFFFFF
// when it does not start). Its output goes where this process's goes, or to `output` (an
// inheritable handle) when one is given.
inline DWORD run_command_line(std::wstring command_line, DWORD wait_ms, HANDLE output = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
                      nullptr, &startup, &info)) {
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(info.hProcess, wait_ms);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

// Starts a short-lived child, waits for its end and gives its (now free) process ID; 0 when
// there is none.
inline DWORD pid_of_ended_process() {
  wchar_t cmd[] = L"cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return 0;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The system may hold the ended process a moment longer; wait until its ID names nothing.
  for (int i = 0; i < 600; ++i) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
    if (h == nullptr) return pi.dwProcessId;
    CloseHandle(h);
    Sleep(100);
  }
  return 0;
}

}  // namespace corvane::testing
