#ifndef FLUTTER_WINDOWS_H_
#define FLUTTER_WINDOWS_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

// The Flutter view: a child window of the host's top-level (runner) window.
typedef struct FlutterDesktopView* FlutterDesktopViewRef;

// The window handle of a view.
FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// The view of the registrar's engine; null when the engine runs without a view.
FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);

// A hook into the top-level window's procedure. Return true and set |result| to handle the
// message (the window procedure then returns |result|); return false to let it go on.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                                 void* user_data, LRESULT* result);

// Registers a top-level window-procedure delegate. Delegates are asked in the order of
// registration; the first that handles a message ends its processing.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data);

// Removes a delegate registered with the function above.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_WINDOWS_H_
