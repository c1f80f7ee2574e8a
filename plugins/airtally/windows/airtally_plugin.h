#ifndef FLUTTER_PLUGIN_AIRTALLY_PLUGIN_H_
#define FLUTTER_PLUGIN_AIRTALLY_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

namespace wifi_ssid {

// Answers channel "wifi_ssid" with the SSID of the connected Wi-Fi network.
class Airtally : public flutter::Plugin {
 public:
  // Opens the channel and hands a new plugin to |registrar|.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  Airtally() = default;
  ~Airtally() override = default;
  Airtally(const Airtally&) = delete;
  Airtally& operator=(const Airtally&) = delete;

  // Answers one call on the channel.
  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

 private:
  // Answers "getSsid".
  void GetSsid(std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);
};

// The channel's method-call handler: passes each call to the plugin.
struct ForwardMethodCall {
  Airtally* plugin;

  void operator()(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                  std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) const {
    plugin->HandleMethodCall(method_call, std::move(result));
  }
};

}  // namespace wifi_ssid

#endif  // FLUTTER_PLUGIN_AIRTALLY_PLUGIN_H_
