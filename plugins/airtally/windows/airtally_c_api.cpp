/*
 * Exports the C entry point by which the host registers the plugin: it turns the engine's C
 * registrar into its C++ wrapper, hands that to Airtally, and reports any exception on standard
 * error.
 */
#include "include/airtally/airtally_c_api.h"

#include <flutter/plugin_registrar_windows.h>

#include <exception>
#include <iostream>

#include "airtally_plugin.h"

void AirtallyCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // The host runner calls this through C: nothing may escape it.
  try {
    wifi_ssid::Airtally::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (const std::exception& e) {
    std::cerr << "airtally: registration failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "airtally: registration failed" << std::endl;
  }
}
