// What the installed service "CorvaneHelperService" publishes while it runs.
#pragma once

#include <windows.h>

#include <cstdint>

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

}  // namespace corvane::testing
