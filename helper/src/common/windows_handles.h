// Owners of the Windows handle kinds the helper opens (see scoped_handle.h).
#pragma once

#include <windows.h>

#include "common/scoped_handle.h"

namespace corvane {

// Kernel objects (processes, tokens, threads, pipes, jobs...); null and INVALID_HANDLE_VALUE are
// both "no handle", since different calls fail with different ones.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static bool is_valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Handle h) noexcept { CloseHandle(h); }
};
using UniqueHandle = ScopedHandle<KernelHandleTraits>;

// Handles of the service control manager and of its services.
struct ScHandleTraits {
  using Handle = SC_HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static void close(Handle h) noexcept { CloseServiceHandle(h); }
};
using ScHandle = ScopedHandle<ScHandleTraits>;

// Memory the system allocated with LocalAlloc for the caller (e.g. converted SID strings).
template <typename T>
struct LocalMemoryTraits {
  using Handle = T*;
  static Handle invalid() noexcept { return nullptr; }
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static void close(Handle h) noexcept { LocalFree(h); }
};
template <typename T>
using LocalMemory = ScopedHandle<LocalMemoryTraits<T>>;

}  // namespace corvane
