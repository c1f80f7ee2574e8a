#ifndef FLUTTER_PLUGIN_AIRTALLY_C_API_H_
#define FLUTTER_PLUGIN_AIRTALLY_C_API_H_

#include <flutter_plugin_registrar.h>

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the SSID plugin (channel "wifi_ssid") with the engine's registrar. The host runner
// calls it once per engine.
FLUTTER_PLUGIN_EXPORT void AirtallyCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_PLUGIN_AIRTALLY_C_API_H_
