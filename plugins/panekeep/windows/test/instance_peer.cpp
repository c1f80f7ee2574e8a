// A stand-in host runner for the single-instance tests, run as its own process (several copies
// at once, from different folders and under different spellings of one path).
//   instance_peer serve [lower]   make a runner window, print "ready <hwnd>", wait for a
//                                 registered message and print "message <its name>"
//   instance_peer find [own] [activate]
//                                 (after making an own runner window first) print "found <hwnd>"
//                                 as panekeep.dll's PanekeepFindRunningWindow answers, and then
//                                 hand it to PanekeepActivateWindow, printing what that
//                                 asks of the system as it asks it: "foreground allowed for
//                                 <pid>" and "posted <hwnd> <message name>"
// Both load panekeep.dll from beside the program, as a runner does.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "import_hook.h"

namespace {

using FindFn = HWND (*)();
using ActivateFn = void (*)(HWND);

HWND MakeRunnerWindow(const wchar_t* class_name) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, class_name, L"instance peer", WS_OVERLAPPEDWINDOW, 50, 50, 300,
                                200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

bool Has(int argc, char** argv, const char* word) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], word) == 0) return true;
  }
  return false;
}

// What panekeep.dll asks of the system while it activates a window: Wine has no foreground lock,
// so a missing permission would change nothing that can be seen, and the call is recorded.
using AllowForegroundFn = BOOL(WINAPI*)(DWORD);
using PostFn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
AllowForegroundFn system_allow_foreground = nullptr;
PostFn system_post = nullptr;

BOOL WINAPI RecordAllowSetForegroundWindow(DWORD pid) {
  std::printf("foreground allowed for %lu\n", pid);
  std::fflush(stdout);
  return system_allow_foreground(pid);
}

BOOL WINAPI RecordPostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  wchar_t name[256] = {};
  GetClipboardFormatNameW(message, name, 256);
  std::printf("posted %llx %ls\n",
              static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)), name);
  std::fflush(stdout);
  return system_post(window, message, wparam, lparam);
}

// Records panekeep.dll's calls from now on; says so when it does not import one of them.
void RecordActivationCalls(HMODULE panekeep) {
  using window::testing::ReplaceImport;
  system_allow_foreground = reinterpret_cast<AllowForegroundFn>(
      ReplaceImport(panekeep, "user32.dll", "AllowSetForegroundWindow",
                    reinterpret_cast<void*>(&RecordAllowSetForegroundWindow)));
  system_post = reinterpret_cast<PostFn>(ReplaceImport(
      panekeep, "user32.dll", "PostMessageW", reinterpret_cast<void*>(&RecordPostMessageW)));
  if (system_allow_foreground == nullptr) std::printf("no AllowSetForegroundWindow import\n");
  if (system_post == nullptr) std::printf("no PostMessageW import\n");
  std::fflush(stdout);
}

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int Serve(bool lower_class) {
  HWND window = MakeRunnerWindow(lower_class ? L"flutter_runner_win32_window"
                                             : L"FLUTTER_RUNNER_WIN32_WINDOW");
  std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + 120000;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Registered window messages live from 0xC000 on and share the atom table with
      // clipboard format names, which is how the name is read back.
      if (msg.message >= 0xC000 && msg.message <= 0xFFFF && msg.hwnd == window) {
        wchar_t name[256] = {};
        GetClipboardFormatNameW(msg.message, name, 256);
        std::printf("message %ls\n", name);
        std::fflush(stdout);
        return 0;
      }
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return 2;
}

int Find(bool own_window, bool activate) {
  if (own_window) MakeRunnerWindow(L"FLUTTER_RUNNER_WIN32_WINDOW");
  wchar_t dll[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, dll, MAX_PATH);
  std::wstring path(dll);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"panekeep.dll";
  HMODULE panekeep = LoadLibraryW(path.c_str());
  if (panekeep == nullptr) {
    std::printf("no panekeep.dll (%lu)\n", GetLastError());
    return 3;
  }
  auto find = Export<FindFn>(panekeep, "PanekeepFindRunningWindow");
  auto activate_window = Export<ActivateFn>(panekeep, "PanekeepActivateWindow");
  if (find == nullptr || activate_window == nullptr) {
    std::printf("exports missing\n");
    return 3;
  }
  HWND found = find();
  std::printf("found %llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(found)));
  std::fflush(stdout);
  if (activate) {
    RecordActivationCalls(panekeep);
    activate_window(found);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return Serve(Has(argc, argv, "lower"));
  if (argc >= 2 && std::strcmp(argv[1], "find") == 0) {
    return Find(Has(argc, argv, "own"), Has(argc, argv, "activate"));
  }
  std::fprintf(stderr, "usage: instance_peer serve [lower] | find [own] [activate]\n");
  return 1;
}
