#ifndef PANEKEEP_TEST_OS_BUILD_H_
#define PANEKEEP_TEST_OS_BUILD_H_

// The system's build number as the kernel reports it. GetVersionExW would not do: without a
// manifest it answers 9200 on every later Windows.

#include <windows.h>

#include <cstdint>

namespace window::testing {

inline int32_t OsBuild() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version == nullptr || get_version(&info) != 0) return 0;
  return static_cast<int32_t>(info.dwBuildNumber);
}

}  // namespace window::testing

#endif  // PANEKEEP_TEST_OS_BUILD_H_
