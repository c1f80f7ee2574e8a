// What the installed service "CorvaneHelperService" publishes while it runs.
#pragma once

// clang-format off
#include <windows.h>
#include <psapi.h>  // after windows.h, whose types it uses
// clang-format on

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::testing {

// The line the service logs at its first refused connection; its owner's requests never cause it.
inline constexpr char kRefusalLine[] =
    "Helper refused a connection from an account other than its owner";

// The port the running service publishes, or 0.
inline std::uint16_t published_port() {
  DWORD port = 0;
  DWORD size = sizeof port;
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"SYSTEM\\CurrentControlSet\\Services\\CorvaneHelperService\\Runtime", L"Port",
                   RRF_RT_REG_DWORD, nullptr, &port, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return static_cast<std::uint16_t>(port);
}

// The most memory the installed service's process has held so far, or nothing when the system
// does not tell (Wine does).
inline std::optional<std::size_t> service_peak_working_set() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return std::nullopt;
  SC_HANDLE service = OpenServiceW(manager, L"CorvaneHelperService", SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const bool known =
      service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!known || status.dwProcessId == 0) return std::nullopt;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId);
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const bool read = GetProcessMemoryInfo(process, &counters, sizeof counters);
  CloseHandle(process);
  if (!read) return std::nullopt;
  return counters.PeakWorkingSetSize;
}

}  // namespace corvane::testing
