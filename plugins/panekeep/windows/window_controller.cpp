/*
 * Carries out window commands from the Flutter side on the attached top-level window through Win32
 * calls. Attach records the top-level window and the Flutter view and hides the window. Every
 * later method returns at once while no window is attached. Maximize, minimize, restore and close
 * are posted as WM_SYSCOMMAND messages, so they take effect when the message loop runs, and the
 * message hook then reports them through the event sink. Full screen saves the style, rectangle
 * and maximized state on entry, puts them back on leave and reapplies the window style.
 */
#include "window_controller.h"

#include <shobjidl.h>

#include <utility>

#include "pixel_scale.h"
#include "window_style.h"

namespace window {

namespace {

// Thick frame and maximize box: removed for full screen so the window cannot be resized or
// maximized there, and added back on leave.
constexpr LONG kResizableBits = WS_THICKFRAME | WS_MAXIMIZEBOX;

// Reads showCmd from the window placement, which tells normal, maximized and minimized apart; if
// GetWindowPlacement fails the zeroed placement makes the result 0.
UINT ShowCommandOf(HWND window) {
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  return placement.showCmd;
}

// Posted rather than sent, so this returns before the command runs and a query made right
// afterwards may still see the old state.
void PostSystemCommand(HWND window, WPARAM command) {
  PostMessageW(window, WM_SYSCOMMAND, command, 0);
}

// The style word is 32 bits; the pointer-sized setter wants it sign-extended.
LONG_PTR StyleWord(int32_t style) { return static_cast<LONG_PTR>(style); }

}  // namespace

WindowController::WindowController(EventSink sink) : event_sink_(std::move(sink)) {}

// The attached window is handled apart because it need not be in timer_windows_; killing every
// pending timer keeps WM_TIMER from reaching a destroyed controller, and the taskbar reference is
// released once.
WindowController::~WindowController() {
  if (top_level_ != nullptr && IsWindow(top_level_)) KillTimer(top_level_, kGeometryTimerId);
  for (HWND window : timer_windows_) {
    if (window != top_level_ && IsWindow(window)) KillTimer(window, kGeometryTimerId);
  }
  if (taskbar_list_ != nullptr) {
    taskbar_list_->Release();
    taskbar_list_ = nullptr;
  }
}

// Creates the taskbar list once and keeps it for the controller's life; on failure the pointer
// stays null and a later call tries again. HrInit runs before the object is used.
void WindowController::EnsureTaskbarList() {
  if (taskbar_list_ != nullptr) return;
  void* object = nullptr;
  HRESULT created = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList3, &object);
  if (FAILED(created) || object == nullptr) return;
  taskbar_list_ = static_cast<ITaskbarList3*>(object);
  taskbar_list_->HrInit();
}

// The attached window's DPI mapped to a scale by ScaleForDpi, used to turn physical pixels into
// logical ones.
double WindowController::Scale() const { return ScaleForDpi(GetDpiForWindow(top_level_)); }

void WindowController::Attach(HWND top_level, HWND view) {
  // Any other window, including the first, replaces both handles and is hidden again.
  if (top_level == top_level_) return;
  top_level_ = top_level;
  view_ = view;
  EnsureTaskbarList();
  // The window stays hidden until the Flutter side has placed and styled it and asks to show it.
  ShowWindow(top_level_, SW_HIDE);
}

// With inactive true the window appears without activation and is not brought to the foreground.
void WindowController::Show(bool inactive) {
  if (top_level_ == nullptr) return;
  ShowWindow(top_level_, inactive ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (!inactive) SetForegroundWindow(top_level_);
}

void WindowController::Hide() {
  if (top_level_ == nullptr) return;
  ShowWindow(top_level_, SW_HIDE);
}

bool WindowController::IsVisible() const {
  if (top_level_ == nullptr) return false;
  return IsWindowVisible(top_level_) != 0;
}

void WindowController::Focus() {
  if (top_level_ == nullptr) return;
  // Restore only posts its command, so the raise and foreground calls below run before the restore
  // itself.
  if (IsMinimized()) Restore();
  SetWindowPos(top_level_, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  SetForegroundWindow(top_level_);
}

void WindowController::Close() {
  if (top_level_ == nullptr) return;
  // SC_CLOSE leads to WM_CLOSE, where the message hook reports "close" and swallows it while
  // prevent close is set.
  PostSystemCommand(top_level_, SC_CLOSE);
}

bool WindowController::IsMaximized() const {
  if (top_level_ == nullptr) return false;
  return ShowCommandOf(top_level_) == SW_SHOWMAXIMIZED;
}

bool WindowController::IsMinimized() const {
  if (top_level_ == nullptr) return false;
  return ShowCommandOf(top_level_) == SW_SHOWMINIMIZED;
}

void WindowController::Maximize() {
  if (top_level_ == nullptr) return;
  if (!IsMaximized()) PostSystemCommand(top_level_, SC_MAXIMIZE);
}

void WindowController::Unmaximize() {
  if (top_level_ == nullptr) return;
  if (IsMaximized()) PostSystemCommand(top_level_, SC_RESTORE);
}

void WindowController::Minimize() {
  if (top_level_ == nullptr) return;
  if (!full_screen_ && !IsMinimized()) PostSystemCommand(top_level_, SC_MINIMIZE);
}

void WindowController::Restore() {
  if (top_level_ == nullptr) return;
  // Any show state other than normal posts SC_RESTORE, maximized and minimized alike.
  if (ShowCommandOf(top_level_) != SW_SHOWNORMAL) PostSystemCommand(top_level_, SC_RESTORE);
}

// The frame-inclusive window rectangle in logical pixels; with no window or a failed GetWindowRect
// all four values stay 0.
WindowBounds WindowController::GetBounds() const {
  WindowBounds bounds;
  if (top_level_ == nullptr) return bounds;
  RECT rect = {};
  if (!GetWindowRect(top_level_, &rect)) return bounds;
  const double scale = Scale();
  bounds.x = ToLogical(rect.left, scale);
  bounds.y = ToLogical(rect.top, scale);
  bounds.width = ToLogical(rect.right - rect.left, scale);
  bounds.height = ToLogical(rect.bottom - rect.top, scale);
  return bounds;
}

void WindowController::SetBounds(std::optional<double> x, std::optional<double> y,
                                 std::optional<double> width, std::optional<double> height) {
  if (top_level_ == nullptr) return;
  // PlanBounds turns the optional logical values and the current scale into the physical position,
  // size and flags passed to SetWindowPos.
  const BoundsChange change = PlanBounds(x, y, width, height, Scale());
  SetWindowPos(top_level_, nullptr, change.x, change.y, change.cx, change.cy, change.flags);
}

void WindowController::SetMinimumSize(double width, double height) {
  // The comparisons are false for NaN as well, which then clears the minimum.
  if (width >= 0 && height >= 0) {
    // Kept in logical pixels; the message hook converts them at WM_GETMINMAXINFO with the DPI of
    // that moment, and a zero leaves the system minimum for that side.
    min_width_ = TruncateToInt32(width);
    min_height_ = TruncateToInt32(height);
  } else {
    // A negative value on either side clears both sides.
    min_width_ = 0;
    min_height_ = 0;
  }
}

bool WindowController::IsAlwaysOnTop() const {
  if (top_level_ == nullptr) return false;
  return (GetWindowLongW(top_level_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void WindowController::SetAlwaysOnTop(bool on) {
  if (top_level_ == nullptr) return;
  SetWindowPos(top_level_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

// Only the taskbar tab is added or removed; the window style is untouched.
void WindowController::SetSkipTaskbar(bool skip) {
  if (top_level_ == nullptr) return;
  EnsureTaskbarList();
  if (taskbar_list_ == nullptr) return;
  if (skip) {
    taskbar_list_->DeleteTab(top_level_);
  } else {
    taskbar_list_->AddTab(top_level_);
  }
}

void WindowController::StartDragging() {
  if (top_level_ == nullptr) return;
  // The capture is released first so the held mouse button does not keep the input; SendMessageW
  // blocks until the move loop ends.
  ReleaseCapture();
  // SC_MOVE with HTCAPTION runs the system's move loop as if the caption had been grabbed.
  SendMessageW(top_level_, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void WindowController::SetFullScreen(bool value) {
  // A call with the current state returns at once, so the saved values are captured only on a real
  // entry.
  if (top_level_ == nullptr || value == full_screen_) return;
  if (value) {
    saved_maximized_ = IsZoomed(top_level_) != 0;
    saved_style_ = GetWindowLongW(top_level_, GWL_STYLE);
    GetWindowRect(top_level_, &saved_rect_);
    // Set before the resize below so the WM_SIZE handler, which skips state tracking in full
    // screen, reports no maximize or minimize.
    full_screen_ = true;
    size_state_ = SizeState::kNormal;

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // The monitor rectangle, not the work area, so the window also covers the taskbar.
    GetMonitorInfoW(MonitorFromWindow(top_level_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& m = monitor.rcMonitor;
    SetWindowLongPtrW(top_level_, GWL_STYLE, StyleWord(saved_style_) & ~LONG_PTR{kResizableBits});
    // Moved first and sized second, each with SWP_FRAMECHANGED. Example: a monitor at
    // (1920,0)-(3840,1080) gives a move to 1920,0, then a size of 1920 by 1080.
    SetWindowPos(top_level_, HWND_TOP, m.left, m.top, 0, 0,
                 SWP_NOSIZE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    SetWindowPos(top_level_, HWND_TOP, 0, 0, m.right - m.left, m.bottom - m.top,
                 SWP_NOMOVE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    event_sink_("enter-full-screen");
    return;
  }

  full_screen_ = false;
  // The resize bits are added back whether or not the saved style had them.
  SetWindowLongPtrW(top_level_, GWL_STYLE, StyleWord(saved_style_) | LONG_PTR{kResizableBits});
  // A still-zoomed window only needs its frame recomputed for the new style; otherwise the
  // rectangle saved on entry comes back.
  if (IsZoomed(top_level_)) {
    SetWindowPos(top_level_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (saved_maximized_) PostSystemCommand(top_level_, SC_MAXIMIZE);
  } else {
    SetWindowPos(top_level_, nullptr, saved_rect_.left, saved_rect_.top,
                 saved_rect_.right - saved_rect_.left, saved_rect_.bottom - saved_rect_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Reapplied after the frame change so the margins, corners and effects fit the restored window.
  if (style_ != nullptr) style_->Apply(top_level_);
  event_sink_("leave-full-screen");
}

// Fills the client area with the view below the style's top inset, skipped while minimized.
// Example: client 800x600 with inset 1 gives the view y 1 and size 800x599; a height not above the
// inset gives 0.
void WindowController::LayoutChildView() {
  if (top_level_ == nullptr || view_ == nullptr || IsMinimized()) return;
  RECT client = {};
  GetClientRect(top_level_, &client);
  const int inset = style_ != nullptr ? style_->TopInset(top_level_) : 0;
  MoveWindow(view_, 0, inset, client.right, client.bottom > inset ? client.bottom - inset : 0,
             TRUE);
}

}  // namespace window
