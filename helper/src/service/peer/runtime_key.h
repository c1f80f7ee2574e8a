// The volatile registry key through which the host application finds the service's port.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace corvane {

inline constexpr wchar_t kRuntimeKeyPath[] =
    L"SYSTEM\\CurrentControlSet\\Services\\CorvaneHelperService\\Runtime";

// Where the key lives: the service's own place by default; tests use a key of their own.
struct RuntimeKeyLocation {
  HKEY root = HKEY_LOCAL_MACHINE;
  std::wstring path = kRuntimeKeyPath;
};

// Creates (or opens) the volatile key and writes the DWORD "Port". Fails with
// "publish helper server port: {}".
Status publish_port(const RuntimeKeyLocation& where, std::uint16_t port);

// Deletes the key; a missing key or a failure is not reported.
void delete_runtime_key();
void delete_runtime_key(const RuntimeKeyLocation& where);

}  // namespace corvane
