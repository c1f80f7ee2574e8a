#ifndef PANEKEEP_SINGLE_INSTANCE_H_
#define PANEKEEP_SINGLE_INSTANCE_H_

// Lets a second instance of the host application find the first one's runner window and wake
// it with a window message whose name is derived from the executable's path.

#include <windows.h>

#include <string>

namespace window {

// The full path of this process's executable, lower-cased; empty when it cannot be read.
std::wstring GetLowercaseExecutablePath();
UINT RegisterActivationMessage();
// Registered once per process; 0 when the registration failed (and then it stays 0).
UINT GetActivationMessageId();
HWND FindRunningWindow();
void ActivateWindow(HWND window);
// Lets the activation message and WM_COPYDATA through window's message filter.
void AllowActivationMessages(HWND window);

}  // namespace window

#endif  // PANEKEEP_SINGLE_INSTANCE_H_
