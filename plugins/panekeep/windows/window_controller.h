#ifndef PANEKEEP_WINDOW_CONTROLLER_H_
#define PANEKEEP_WINDOW_CONTROLLER_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ITaskbarList3;

namespace window {

struct WindowStyle;

// Receives the name of every window event the controller raises.
using EventSink = std::function<void(const std::string&)>;

enum class SizeState : int32_t { kNormal = 0, kMaximized = 1, kMinimized = 2 };

// Logical pixels, frame included.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The window timer that debounces "geometry-changed".
inline constexpr UINT_PTR kGeometryTimerId = 0x57494E47;
inline constexpr UINT kGeometryDebounceMs = 150;

// The plugin's hold on the host's top-level window and the Flutter view inside it. Every
// operation runs on the platform thread and does nothing while no window is attached.
class WindowController {
 public:
  explicit WindowController(EventSink sink);
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // Takes the window over and hides it; the same window again changes nothing.
  void Attach(HWND top_level, HWND view);
  void set_style(WindowStyle* style) { style_ = style; }

  void Show(bool inactive);
  void Hide();
  bool IsVisible() const;
  void Focus();
  void Close();

  bool IsMaximized() const;
  bool IsMinimized() const;
  void Maximize();
  void Unmaximize();
  void Minimize();
  void Restore();

  WindowBounds GetBounds() const;
  void SetBounds(std::optional<double> x, std::optional<double> y, std::optional<double> width,
                 std::optional<double> height);
  void SetMinimumSize(double width, double height);
  bool IsAlwaysOnTop() const;
  void SetAlwaysOnTop(bool on);

  void SetSkipTaskbar(bool skip);
  void StartDragging();
  void SetPreventClose(bool value) { prevent_close_ = value; }

  void SetFullScreen(bool value);
  bool IsFullScreen() const { return full_screen_; }
  void LayoutChildView();

  // Every message of the top-level window passes here first; a value means handled.
  std::optional<LRESULT> HandleWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND top_level() const { return top_level_; }
  HWND view() const { return view_; }
  SizeState size_state() const { return size_state_; }
  bool prevent_close() const { return prevent_close_; }
  int32_t min_width() const { return min_width_; }
  int32_t min_height() const { return min_height_; }
  ITaskbarList3* taskbar_list() const { return taskbar_list_; }

 private:
  void EnsureTaskbarList();
  double Scale() const;
  // Whether the style asks for the hidden title bar (the message hook's frame rules).
  bool TitleBarHidden() const;

  HWND top_level_ = nullptr;
  HWND view_ = nullptr;
  WindowStyle* style_ = nullptr;
  EventSink event_sink_;
  SizeState size_state_ = SizeState::kNormal;
  bool prevent_close_ = false;
  int32_t min_width_ = 0;
  int32_t min_height_ = 0;
  bool full_screen_ = false;
  bool saved_maximized_ = false;
  int32_t saved_style_ = 0;
  RECT saved_rect_ = {};
  ITaskbarList3* taskbar_list_ = nullptr;
  // The windows with a geometry timer pending: it is set on the window of the message, which
  // need not be the attached one (messages arrive before "ensureInitialized"). Only the top-level
  // window's messages reach the hook, so this holds one window in practice.
  std::vector<HWND> timer_windows_;
};

}  // namespace window

#endif  // PANEKEEP_WINDOW_CONTROLLER_H_
