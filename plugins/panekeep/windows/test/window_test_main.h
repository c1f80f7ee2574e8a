#ifndef PANEKEEP_TEST_WINDOW_TEST_MAIN_H_
#define PANEKEEP_TEST_WINDOW_TEST_MAIN_H_

#include <windows.h>

namespace window::testing {

// Starts this test program again as a second instance that wakes `window` through
// PanekeepActivateWindow, waits for it and returns its exit code (or a non-zero failure code).
DWORD RunActivatingInstance(HWND window);

}  // namespace window::testing

#endif  // PANEKEEP_TEST_WINDOW_TEST_MAIN_H_
