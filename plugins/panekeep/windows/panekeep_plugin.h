#ifndef PANEKEEP_PANEKEEP_PLUGIN_H_
#define PANEKEEP_PANEKEEP_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "window_controller.h"
#include "window_style.h"

namespace window {

class Panekeep;

using MethodResultPtr = std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>;

// One handler per method of channel "window". `args` is the call's argument map, or null when the
// call carried none (or something other than a map). The handler answers `result` exactly once.
using MethodHandler = void (*)(Panekeep& plugin, const flutter::EncodableMap* args,
                               MethodResultPtr result);

// The window plugin of one engine: channel "window", the window controller and style, and the
// hook on the host's top-level window. Owned by the engine's registrar.
class Panekeep : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  explicit Panekeep(flutter::PluginRegistrarWindows* registrar);
  ~Panekeep() override;

  Panekeep(const Panekeep&) = delete;
  Panekeep& operator=(const Panekeep&) = delete;

  // What the method handlers work on.
  flutter::PluginRegistrarWindows* registrar() const { return registrar_; }
  WindowController& controller() { return controller_; }
  WindowStyle& window_style() { return window_style_; }

 private:
  void RegisterMethodHandlers();
  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                        MethodResultPtr result);
  void EmitEvent(const std::string& name);
  void ForwardEvent(const std::string& name);
  std::optional<LRESULT> HandleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam);

  flutter::PluginRegistrarWindows* registrar_;
  std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> channel_;
  std::unordered_map<std::string, MethodHandler> method_handlers_;
  WindowStyle window_style_;
  WindowController controller_;
  int32_t window_proc_id_;
  bool activation_filter_applied_;
};

}  // namespace window

#endif  // PANEKEEP_PANEKEEP_PLUGIN_H_
