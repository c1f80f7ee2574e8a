// The single-instance pair as the host runner calls it: plain C, usable before any plugin
// object or engine exists.

#include "include/panekeep/panekeep_c_api.h"
#include "single_instance.h"

extern "C" {

PANEKEEP_EXPORT HWND PanekeepFindRunningWindow(void) { return window::FindRunningWindow(); }

PANEKEEP_EXPORT void PanekeepActivateWindow(HWND window) { window::ActivateWindow(window); }

}  // extern "C"
