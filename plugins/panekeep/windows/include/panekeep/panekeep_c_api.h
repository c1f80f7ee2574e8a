#ifndef PANEKEEP_PANEKEEP_C_API_H_
#define PANEKEEP_PANEKEEP_C_API_H_

// Public entry points of panekeep.dll for the host runner. The runner registers the plugin once
// per engine, and may look for an already running instance of itself (and wake it) before it
// even starts its own engine.

#include <flutter_plugin_registrar.h>
#include <windows.h>

#if defined(PANEKEEP_PLUGIN_IMPL)
#define PANEKEEP_EXPORT __declspec(dllexport)
#else
#define PANEKEEP_EXPORT __declspec(dllimport)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Creates the window plugin for the engine behind registrar; the registrar owns it from then on.
PANEKEEP_EXPORT void PanekeepCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// The runner window of another process started from this process's own executable (compared
// without regard to letter case), or null when there is none.
PANEKEEP_EXPORT HWND PanekeepFindRunningWindow(void);

// Asks the instance that owns window to come forward: posts it the activation message. A null
// window is ignored.
PANEKEEP_EXPORT void PanekeepActivateWindow(HWND window);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // PANEKEEP_PANEKEEP_C_API_H_
