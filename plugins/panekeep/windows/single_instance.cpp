#include "single_instance.h"

#include <cwchar>
#include <string_view>

#include "activation_name.h"

namespace window {

namespace {

// Set by the host runner on its top-level window.
constexpr wchar_t kRunnerWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

struct RunningWindowSearch {
  std::wstring own_path;
  HWND found_window = nullptr;
};

// The search itself; the callback keeps every exception on this side of EnumWindows.
BOOL CheckRunnerWindow(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<RunningWindowSearch*>(search_address);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (_wcsicmp(class_name, kRunnerWindowClass) != 0) return TRUE;

  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId()) return TRUE;

  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return TRUE;
  // One unit more than our own path: a longer image path does not fit, and so cannot match.
  std::wstring image(search->own_path.size() + 1, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  BOOL ok = QueryFullProcessImageNameW(process, 0, image.data(), &size);
  CloseHandle(process);
  if (ok && _wcsicmp(image.c_str(), search->own_path.c_str()) == 0) {
    search->found_window = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK EnumRunnerWindowsProc(HWND window, LPARAM search_address) {
  try {
    return CheckRunnerWindow(window, search_address);
  } catch (...) {
    return TRUE;  // this window cannot be checked; look at the others
  }
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::wstring GetLowercaseExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      CharLowerBuffW(path.data(), length);
      return path;
    }
    // Cut short: try again with room for twice as much.
    path.assign(path.size() * 2, L'\0');
  }
}

UINT RegisterActivationMessage() {
  const std::wstring path = GetLowercaseExecutablePath();
  const uint64_t hash = HashPathUnits(
      std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return RegisterWindowMessageW(Widen(ActivationMessageName(hash)).c_str());
}

UINT GetActivationMessageId() {
  static const UINT id = RegisterActivationMessage();
  return id;
}

HWND FindRunningWindow() {
  RunningWindowSearch search{GetLowercaseExecutablePath(), nullptr};
  EnumWindows(EnumRunnerWindowsProc, reinterpret_cast<LPARAM>(&search));
  return search.found_window;
}

void ActivateWindow(HWND window) {
  if (window == nullptr) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The other instance may then bring itself to the foreground when it answers.
  AllowSetForegroundWindow(pid);
  PostMessageW(window, GetActivationMessageId(), 0, 0);
}

void AllowActivationMessages(HWND window) {
  ChangeWindowMessageFilterEx(window, GetActivationMessageId(), MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
}

}  // namespace window
