#ifndef PANEKEEP_TEST_RUNNER_WINDOW_H_
#define PANEKEEP_TEST_RUNNER_WINDOW_H_

// A host-like window for the tests: a top-level window of the runner class with a child view,
// as a Flutter runner makes it.

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace window::testing {

inline constexpr wchar_t kRunnerClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// A message as a runner window's procedure saw it; for WM_WINDOWPOSCHANGED, flags holds the
// WINDOWPOS flags.
struct SeenMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  UINT flags;
};

class RunnerWindow {
 public:
  // style is the top-level window's style; the window starts visible at the given rectangle.
  explicit RunnerWindow(DWORD style = WS_OVERLAPPEDWINDOW, RECT rect = {100, 100, 740, 580},
                        const wchar_t* class_name = kRunnerClass);
  ~RunnerWindow();
  RunnerWindow(const RunnerWindow&) = delete;
  RunnerWindow& operator=(const RunnerWindow&) = delete;

  HWND top_level() const { return top_level_; }
  HWND view() const { return view_; }
  void Destroy();

  // Lets the window accept any size, the tiniest included (for layout edge cases).
  static void AllowAnySize(bool allow);
  // Messages the window procedure of any runner window saw, oldest first.
  static std::vector<SeenMessage>& Seen();

 private:
  HWND top_level_ = nullptr;
  HWND view_ = nullptr;
};

// Dispatches what is queued for this thread.
void PumpMessages();
// Pumps until done() or the timeout; returns done().
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Whether a WM_SYSCOMMAND with this command is waiting in window's queue; it stays there
// unless keep is false.
bool SystemCommandQueued(HWND window, WPARAM command, bool keep = true);
RECT WindowRect(HWND window);
RECT ChildRect(HWND child);

}  // namespace window::testing

#endif  // PANEKEEP_TEST_RUNNER_WINDOW_H_
