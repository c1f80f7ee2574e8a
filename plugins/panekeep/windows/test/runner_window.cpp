/*
 * Builds host-like test windows: a top-level window of a chosen class with a child view filling
 * its client area, both handled by one procedure that logs each message it sees into a shared
 * list. Helpers dispatch this thread's queue, wait for a condition with a timeout, look for queued
 * WM_SYSCOMMANDs without losing them, and read rectangles in screen or parent coordinates. The
 * Seen list and the any-size switch are process-wide and shared by every RunnerWindow.
 */
#include "runner_window.h"

namespace window::testing {

namespace {

// When true, WM_GETMINMAXINFO reports a minimum track size of 0 by 0, so the window may shrink
// below the system's minimum.
bool any_size = false;

LRESULT CALLBACK RunnerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  UINT flags = 0;
  // Only WM_WINDOWPOSCHANGED has its WINDOWPOS flags captured; every other message is recorded
  // with flags 0.
  if (message == WM_WINDOWPOSCHANGED) flags = reinterpret_cast<const WINDOWPOS*>(lparam)->flags;
  RunnerWindow::Seen().push_back(SeenMessage{hwnd, message, wparam, flags});
  // After the edit, returning 0 keeps DefWindowProcW from handling this message; any other
  // message, or this one when any_size is false, falls through to default handling.
  if (message == WM_GETMINMAXINFO && any_size) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMinTrackSize = {0, 0};
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RegisterClassOnce(const wchar_t* name) {
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  // An existing class is left as it is, so the first registration of a name decides its procedure.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = RunnerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

std::vector<SeenMessage>& RunnerWindow::Seen() {
  // A function-local static, created on first use and shared by windows of every class.
  static std::vector<SeenMessage> seen;
  return seen;
}

void RunnerWindow::AllowAnySize(bool allow) { any_size = allow; }

RunnerWindow::RunnerWindow(DWORD style, RECT rect, const wchar_t* class_name) {
  RegisterClassOnce(class_name);
  RegisterClassOnce(L"PANEKEEP_TEST_VIEW");
  top_level_ = CreateWindowExW(0, class_name, L"panekeep test", style, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  RECT client = {};
  GetClientRect(top_level_, &client);
  // The view fills the client area as measured right after creation, starting at 0,0.
  view_ = CreateWindowExW(0, L"PANEKEEP_TEST_VIEW", L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                          client.bottom, top_level_, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(top_level_, SW_SHOWNORMAL);
  // Dispatches what creation and showing queued before the constructor returns.
  PumpMessages();
}

RunnerWindow::~RunnerWindow() { Destroy(); }

void RunnerWindow::Destroy() {
  // IsWindow skips a window already destroyed elsewhere; because the handles are cleared, Destroy
  // may run twice, explicitly and then from the destructor.
  if (top_level_ != nullptr && IsWindow(top_level_)) DestroyWindow(top_level_);
  top_level_ = nullptr;
  view_ = nullptr;
  PumpMessages();
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpMessages();
    if (done()) return true;
    // done() is checked after every pump, before the deadline, so a condition met right at the
    // timeout still returns true; between rounds it waits at most 20 ms or until input arrives.
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

bool SystemCommandQueued(HWND window, WPARAM command, bool keep) {
  // Take the queued system commands out, note them, and put them back in order.
  std::vector<MSG> taken;
  // Only WM_SYSCOMMAND messages for this window are taken, so other queued messages keep their
  // places.
  MSG msg;
  while (PeekMessageW(&msg, window, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE)) taken.push_back(msg);
  bool found = false;
  for (const MSG& m : taken) {
    // The low four bits of a system command are masked off before comparing; for example 0xF032
    // compares as 0xF030.
    const bool match = (m.wParam & 0xFFF0) == command;
    found = found || match;
    // Reposting puts messages at the back of the queue in their old order; with keep false,
    // matching ones are dropped.
    if (keep || !match) PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
  }
  return found;
}

RECT WindowRect(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  return rect;
}

RECT ChildRect(HWND child) {
  RECT rect = WindowRect(child);
  // The RECT's two corners are treated as two POINTs and converted from screen coordinates to the
  // parent's client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace window::testing
