// The top-level window's message hook: window events for the Flutter side, the frame of the
// hidden title bar, the minimum size and close prevention.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "hidden_title_bar.h"
#include "pixel_scale.h"
#include "single_instance.h"
#include "window_controller.h"
#include "window_style.h"

namespace window {
namespace {

Edges ToEdges(const RECT& r) { return Edges{r.left, r.top, r.right, r.bottom}; }

RECT ToRect(const Edges& e) { return RECT{e.left, e.top, e.right, e.bottom}; }

}  // namespace

bool WindowController::TitleBarHidden() const {
  return style_ != nullptr && style_->title_bar_style == TitleBarStyle::kHidden;
}

std::optional<LRESULT> WindowController::HandleWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                          LPARAM lparam) {
  if (message == WM_NCCALCSIZE && wparam != 0) {
    if (!TitleBarHidden()) return std::nullopt;
    // In full screen the whole window rectangle becomes the client area.
    if (full_screen_) return 0;
    RECT frame{};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                             GetDpiForWindow(hwnd));
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
    params->rgrc[0] = ToRect(HiddenTitleBarClientArea(ToEdges(params->rgrc[0]), ToEdges(frame),
                                                      IsMaximized(), IsWindows11OrLater()));
    return 0;
  }
  if (message == WM_NCCALCSIZE) return std::nullopt;

  if (message == WM_GETMINMAXINFO) {
    const double scale =
        top_level_ != nullptr ? static_cast<double>(GetDpiForWindow(top_level_)) / 96.0 : 1.0;
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    if (min_width_ != 0) info->ptMinTrackSize.x = ToPhysical(min_width_, scale);
    if (min_height_ != 0) info->ptMinTrackSize.y = ToPhysical(min_height_, scale);
    return 0;
  }

  if (message == WM_NCACTIVATE) {
    event_sink_(wparam != 0 ? "focus" : "blur");
    // Without a caption there is nothing for the default activation drawing to paint.
    if (TitleBarHidden()) return TRUE;
    return std::nullopt;
  }

  if (message == WM_WINDOWPOSCHANGED) {
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
    if ((pos->flags & SWP_FRAMECHANGED) != 0) LayoutChildView();
    // A move or resize (re)starts the debounce, so a drag gives one event at its end.
    if ((pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
      SetTimer(hwnd, kGeometryTimerId, kGeometryDebounceMs, nullptr);
      if (std::find(timer_windows_.begin(), timer_windows_.end(), hwnd) == timer_windows_.end()) {
        timer_windows_.push_back(hwnd);
      }
    }
    return std::nullopt;
  }

  if (message == WM_TIMER && wparam == kGeometryTimerId) {
    KillTimer(hwnd, kGeometryTimerId);
    timer_windows_.erase(std::remove(timer_windows_.begin(), timer_windows_.end(), hwnd),
                         timer_windows_.end());
    event_sink_("geometry-changed");
    return 0;
  }

  if (message == WM_SIZE) {
    // Full screen resizes the window itself; those changes are not the user's maximize/minimize.
    if (!full_screen_) {
      if (wparam == SIZE_MAXIMIZED) {
        event_sink_("maximize");
        size_state_ = SizeState::kMaximized;
      } else if (wparam == SIZE_MINIMIZED) {
        event_sink_("minimize");
        size_state_ = SizeState::kMinimized;
        return 0;
      } else if (wparam == SIZE_RESTORED) {
        if (size_state_ == SizeState::kMaximized) {
          event_sink_("unmaximize");
          size_state_ = SizeState::kNormal;
        } else if (size_state_ == SizeState::kMinimized) {
          event_sink_("restore");
          size_state_ = SizeState::kNormal;
        }
      }
    }
    if (view_ != nullptr) {
      LayoutChildView();
      return 0;
    }
    return std::nullopt;
  }

  if (message == WM_PAINT) {
    if (style_ == nullptr) return std::nullopt;
    const int inset = style_->TopInset(top_level_);
    if (inset == 0) return std::nullopt;
    PAINTSTRUCT ps{};
    BeginPaint(hwnd, &ps);
    RECT strip = ps.rcPaint;
    if (strip.bottom > inset) strip.bottom = inset;
    if (strip.top < strip.bottom) {
      FillRect(ps.hdc, &strip, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    EndPaint(hwnd, &ps);
    return 0;
  }

  if (message == WM_NCHITTEST) {
    if (style_ == nullptr) return std::nullopt;
    const int inset = style_->TopInset(top_level_);
    if (inset == 0) return std::nullopt;
    const LRESULT hit = DefWindowProcW(hwnd, WM_NCHITTEST, wparam, lparam);
    RECT window_rect{};
    GetWindowRect(hwnd, &window_rect);
    if (hit != HTCLIENT) return hit;
    const int y = static_cast<int16_t>(HIWORD(static_cast<DWORD_PTR>(lparam)));
    if (y >= window_rect.top + inset) return hit;
    const int x = static_cast<int16_t>(LOWORD(static_cast<DWORD_PTR>(lparam)));
    // The corner zones are as wide as two side frames of a standard window at this DPI.
    RECT standard{};
    AdjustWindowRectExForDpi(&standard, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(hwnd));
    const int corner_width = 2 * (-standard.left);
    return HiddenTitleBarHitTest(static_cast<int32_t>(hit), x, y, ToEdges(window_rect), inset,
                                 corner_width);
  }

  if (message == WM_CLOSE) {
    event_sink_("close");
    // Swallowed: the window stays, and the window procedure answers -1 for the close.
    if (prevent_close_) return -1;
    return std::nullopt;
  }

  if (message == WM_SHOWWINDOW) {
    event_sink_(wparam == 1 ? "show" : "hide");
    return std::nullopt;
  }

  // Another instance asks this one to come forward; the Flutter side decides what to do.
  if (message != 0 && message == GetActivationMessageId()) {
    event_sink_("activate");
    return 0;
  }
  return std::nullopt;
}

}  // namespace window
