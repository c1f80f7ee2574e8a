// Registering the helper as the service "CorvaneHelperService", and removing it again.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/error.h"
#include "common/windows_handles.h"

namespace corvane {

inline constexpr wchar_t kHelperServiceName[] = L"CorvaneHelperService";

// Registers and starts the service for the account that owns process `owner_pid`, replacing any
// earlier registration, and waits until it runs.
Status install_service(std::uint32_t owner_pid);

// Stops and deletes the service if it is registered, and waits until the service manager has
// forgotten its name. Uses `manager` as given: neither opens nor closes it.
Status uninstall_service(SC_HANDLE manager);

// What a stop asks of the service manager about one service. Tests play a service manager's
// answers through it where Wine's differ from Windows': Windows refuses every stop of a service
// that is still starting with 1061, while Wine answers 1052 when the service takes no stop yet, or
// else hands the stop over and ends the service's process at the second one.
class ServiceStopCalls {
 public:
  virtual ~ServiceStopCalls() = default;
  // The service's current state, or the service-manager error of the query.
  virtual Result<DWORD> query_state() = 0;
  // Sends the stop control: the state in the status it returns, or its service-manager error.
  virtual Result<DWORD> send_stop() = 0;
};

// Sends the stop control, again on every poll while the service neither stops nor is stopped,
// until it has stopped; gives up after about 10 s.
Status stop_service(ServiceStopCalls& calls);

// Waits (about 10 s at most) until opening the service fails with "does not exist".
Status wait_for_service_deletion(SC_HANDLE manager);

// Waits (about 10 s at most) until the service reports it runs.
Status wait_for_service_running(SC_HANDLE service);

// Opens the service with `access`; a failure is the service-manager error of OpenServiceW.
Result<ScHandle> open_helper_service(SC_HANDLE manager, DWORD access);

// Opens the local service control manager with `access`; a failure is the service-manager error.
Result<ScHandle> open_service_manager(DWORD access);

}  // namespace corvane
