#include "panekeep_plugin.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "include/panekeep/panekeep_c_api.h"
#include "single_instance.h"
#include "window_methods.h"

namespace window {

void Panekeep::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  registrar->AddPlugin(std::make_unique<Panekeep>(registrar));
}

Panekeep::Panekeep(flutter::PluginRegistrarWindows* registrar)
    : registrar_(registrar),
      channel_(nullptr),
      method_handlers_(),
      window_style_(),
      controller_([this](const std::string& name) { ForwardEvent(name); }),
      window_proc_id_(-1),
      activation_filter_applied_(false) {
  controller_.set_style(&window_style_);
  RegisterMethodHandlers();
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  channel_ = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      registrar_->messenger(), "window", &codec);
  channel_->SetMethodCallHandler(
      [this](const flutter::MethodCall<flutter::EncodableValue>& call, MethodResultPtr result) {
        HandleMethodCall(call, std::move(result));
      });
  // Last, so no window message reaches a plugin that is not complete.
  window_proc_id_ = registrar_->RegisterTopLevelWindowProcDelegate(
      [this](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        return HandleTopLevelMessage(window, message, wparam, lparam);
      });
}

Panekeep::~Panekeep() {
  // The registrar's own call, still valid here. The channel is left alone: the plugin goes
  // only at engine shut down, when the engine has already detached its messenger, and any
  // handler change or send through it would crash the host app.
  registrar_->UnregisterTopLevelWindowProcDelegate(window_proc_id_);
}

void Panekeep::RegisterMethodHandlers() {
  method_handlers_ = {
      {"ensureInitialized", HandleEnsureInitialized},
      {"show", HandleShow},
      {"hide", HandleHide},
      {"isVisible", HandleIsVisible},
      {"focus", HandleFocus},
      {"close", HandleClose},
      {"setPreventClose", HandleSetPreventClose},
      {"isMaximized", HandleIsMaximized},
      {"maximize", HandleMaximize},
      {"unmaximize", HandleUnmaximize},
      {"isMinimized", HandleIsMinimized},
      {"minimize", HandleMinimize},
      {"restore", HandleRestore},
      {"isFullScreen", HandleIsFullScreen},
      {"setFullScreen", HandleSetFullScreen},
      {"getBounds", HandleGetBounds},
      {"setBounds", HandleSetBounds},
      {"isPositionSupported", HandleIsPositionSupported},
      {"setMinimumSize", HandleSetMinimumSize},
      {"isAlwaysOnTop", HandleIsAlwaysOnTop},
      {"setAlwaysOnTop", HandleSetAlwaysOnTop},
      {"setTitleBarStyle", HandleSetTitleBarStyle},
      {"setSkipTaskbar", HandleSetSkipTaskbar},
      {"setRoundedCorners", HandleSetRoundedCorners},
      {"isEffectSupported", HandleIsEffectSupported},
      {"setEffect", HandleSetEffect},
      {"startDragging", HandleStartDragging},
  };
}

void Panekeep::HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                                MethodResultPtr result) {
  // The engine calls in through plain C; nothing may be thrown back across it.
  try {
    const auto entry = method_handlers_.find(call.method_name());
    if (entry == method_handlers_.end()) {
      result->NotImplemented();
      return;
    }
    const flutter::EncodableValue* arguments = call.arguments();
    const flutter::EncodableMap* map =
        arguments != nullptr ? std::get_if<flutter::EncodableMap>(arguments) : nullptr;
    entry->second(*this, map, std::move(result));
  } catch (...) {
  }
}

void Panekeep::EmitEvent(const std::string& name) {
  if (channel_ == nullptr) return;
  auto arguments = std::make_unique<flutter::EncodableValue>(flutter::EncodableMap{
      {flutter::EncodableValue("name"), flutter::EncodableValue(name)},
  });
  channel_->InvokeMethod("onEvent", std::move(arguments));
}

void Panekeep::ForwardEvent(const std::string& name) { EmitEvent(name); }

std::optional<LRESULT> Panekeep::HandleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  try {
    if (!activation_filter_applied_) {
      // Set first: a filter change that fails is not tried again.
      activation_filter_applied_ = true;
      AllowActivationMessages(GetAncestor(window, GA_ROOT));
    }
    return controller_.HandleWindowProc(window, message, wparam, lparam);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace window

void PanekeepCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // A plain C entry: a failure to build the plugin leaves the engine without it, nothing more.
  try {
    window::Panekeep::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (...) {
  }
}
