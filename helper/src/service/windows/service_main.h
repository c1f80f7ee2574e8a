// The service's entry, handed to the service control dispatcher.
#pragma once

#include <windows.h>

namespace corvane {

// Runs the service "CorvaneHelperService" from start-pending to stopped.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

}  // namespace corvane
