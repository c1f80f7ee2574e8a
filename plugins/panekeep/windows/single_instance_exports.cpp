// The single-instance pair as the host runner calls it: plain C, usable before any plugin
// object or engine exists.

#include "include/panekeep/panekeep_c_api.h"
#include "single_instance.h"

extern "C" {

// Nothing may unwind into the runner: a failure (only running out of memory can throw here) reads
// as "no other instance" and "nothing posted".
PANEKEEP_EXPORT HWND PanekeepFindRunningWindow(void) {
  try {
    return window::FindRunningWindow();
  } catch (...) {
    return nullptr;
  }
}

PANEKEEP_EXPORT void PanekeepActivateWindow(HWND window) {
  try {
    window::ActivateWindow(window);
  } catch (...) {
  }
}

}  // extern "C"
