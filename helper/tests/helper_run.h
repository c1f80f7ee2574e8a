// Runs the built helper.exe as a child process, the way the host application does, and collects
// its exit code and the bytes of its standard output and standard error.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli/launch_command.h"

namespace corvane::testing {

// The helper under test: the build passes its path; a Linux path is reached through drive Z:.
inline std::wstring helper_exe_path() { return windows_path(CORVANE_HELPER_EXE); }

struct HelperRun {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

namespace detail {

inline void drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0)
    into->append(buffer, got);
}

}  // namespace detail

// Starts `exe` with `args` (each quoted as needed) and waits for its end (generously).
inline HelperRun run_program(const std::wstring& exe, const std::vector<std::wstring>& args) {
  HelperRun run;
  std::wstring command = quote_launch_argument(exe);
  for (const auto& arg : args) command += L' ' + quote_launch_argument(arg);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    run.err = "test: CreatePipe failed";
    return run;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    run.err = "test: CreateProcessW failed with " + std::to_string(GetLastError());
    CloseHandle(out_read);
    CloseHandle(err_read);
    return run;
  }
  std::thread out_reader(detail::drain, out_read, &run.out);
  std::thread err_reader(detail::drain, err_read, &run.err);
  if (WaitForSingleObject(pi.hProcess, 180000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return run;
}

inline HelperRun run_helper(const std::vector<std::wstring>& args) {
  return run_program(helper_exe_path(), args);
}

// Runs the helper with `arguments` (the rest of its command line) and gives its exit code; its
// output goes where this process's goes.
inline DWORD run_helper_line(const std::wstring& arguments) {
  return run_command_line(L"\"" + helper_exe_path() + L"\" " + arguments, 120000);
}

}  // namespace corvane::testing
