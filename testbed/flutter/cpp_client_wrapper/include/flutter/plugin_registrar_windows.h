#ifndef FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "flutter_view.h"
#include "plugin_registrar.h"

namespace flutter {

// A hook into the top-level window's procedure: a value handles the message and becomes the
// window procedure's result; no value lets processing go on.
using WindowProcDelegate =
    std::function<std::optional<LRESULT>(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)>;

// The Windows registrar: adds the view and top-level window-procedure delegates.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar)
      : PluginRegistrar(core_registrar) {
    FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetView(core_registrar);
    if (view) {
      view_ = std::make_unique<FlutterView>(view);
    }
  }

  // The plugins go first: their destructors still unregister delegates here.
  ~PluginRegistrarWindows() override { ClearPlugins(); }

  PluginRegistrarWindows(const PluginRegistrarWindows&) = delete;
  PluginRegistrarWindows& operator=(const PluginRegistrarWindows&) = delete;

  // The engine's view; null when it runs without one.
  FlutterView* GetView() { return view_.get(); }

  // Adds a delegate and returns its id. Delegates are asked in ascending id order; the first
  // that returns a value ends the processing of the message.
  int RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
    if (window_proc_delegates_.empty()) {
      FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
          registrar(), PluginRegistrarWindows::OnTopLevelWindowProc, this);
    }
    int id = next_window_proc_id_++;
    window_proc_delegates_.emplace(id, std::move(delegate));
    return id;
  }

  // Removes the delegate with |proc_id|; with the last one gone, the hook leaves the engine.
  void UnregisterTopLevelWindowProcDelegate(int proc_id) {
    if (window_proc_delegates_.erase(proc_id) == 0) {
      return;
    }
    if (window_proc_delegates_.empty()) {
      FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
          registrar(), PluginRegistrarWindows::OnTopLevelWindowProc);
    }
  }

 private:
  static bool OnTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                   void* user_data, LRESULT* result) {
    // A C callback of the engine: nothing may escape it.
    try {
      auto* self = static_cast<PluginRegistrarWindows*>(user_data);
      std::optional<LRESULT> answer =
          self->CallTopLevelWindowProcDelegates(hwnd, message, wparam, lparam);
      if (answer) {
        *result = *answer;
      }
      return answer.has_value();
    } catch (const std::exception& e) {
      std::cerr << "Window-procedure delegate failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "Window-procedure delegate failed" << std::endl;
    }
    return false;
  }

  std::optional<LRESULT> CallTopLevelWindowProcDelegates(HWND hwnd, UINT message, WPARAM wparam,
                                                         LPARAM lparam) {
    // A delegate may add or remove delegates while it runs: each is called through a copy, and
    // the walk resumes after the id just asked.
    auto it = window_proc_delegates_.begin();
    while (it != window_proc_delegates_.end()) {
      int id = it->first;
      WindowProcDelegate delegate = it->second;
      std::optional<LRESULT> answer = delegate(hwnd, message, wparam, lparam);
      if (answer) {
        return answer;
      }
      it = window_proc_delegates_.upper_bound(id);
    }
    return std::nullopt;
  }

  std::unique_ptr<FlutterView> view_;
  std::map<int, WindowProcDelegate> window_proc_delegates_;
  int next_window_proc_id_ = 0;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_WINDOWS_H_
