// Entry of the window channel tests. Started with --activate-window=<handle> it plays the second
// instance of the host instead: it wakes the given window the way a second runner does.

#include "window_test_main.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "panekeep/panekeep_c_api.h"

namespace window::testing {
namespace {

// Prefix compared by its length without the terminating zero; the handle follows it in decimal.
constexpr char kActivateFlag[] = "--activate-window=";

}  // namespace

// Finds its own executable's path and passes the window handle as a decimal number, which main
// reads back with strtoull in base 10.
DWORD RunActivatingInstance(HWND window) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The path is quoted so a space in it does not split the command line.
  std::wstring command = L"\"" + std::wstring(path) + L"\" --activate-window=" +
                         std::to_wstring(reinterpret_cast<uintptr_t>(window));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    // Failing to start gives 1000 plus the system error code, which keeps it apart from the
    // child's own exit codes.
    return 1000 + GetLastError();
  }
  // Only the process handle is needed, for the wait and the exit code.
  CloseHandle(process.hThread);
  // Kept as the result when the child has not ended within 60 seconds.
  DWORD code = 2000;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace window::testing

int main(int argc, char** argv) {
  // Checked before InitGoogleTest, so the second instance runs no tests at all.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], window::testing::kActivateFlag,
                     sizeof(window::testing::kActivateFlag) - 1) == 0) {
      const char* value = argv[i] + sizeof(window::testing::kActivateFlag) - 1;
      HWND window =
          reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(value, nullptr, 10)));
      // Exit code 3 reports a handle that names no window.
      if (!IsWindow(window)) return 3;
      PanekeepActivateWindow(window);
      // 0 is what the activation test expects from a successful second instance.
      return 0;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
