// What the service tells the service control manager: the status records and how they are sent.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "common/error.h"

namespace corvane {

enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// The exit code of a report: a Win32 code, or a code of the service's own.
struct ServiceExitCode {
  bool service_specific = false;
  std::uint32_t code = 0;

  static ServiceExitCode win32(std::uint32_t code) { return {false, code}; }
  static ServiceExitCode specific(std::uint32_t code) { return {true, code}; }
};

struct ServiceStatusReport {
  std::uint32_t service_type = SERVICE_WIN32_OWN_PROCESS;
  ServiceState current_state = ServiceState::Stopped;
  std::uint32_t controls_accepted = 0;
  ServiceExitCode exit_code;
  std::uint32_t checkpoint = 0;
  std::chrono::seconds wait_hint_seconds{0};
  std::uint32_t wait_hint_nanos = 0;
};

// The reports the service sends, in the order it sends them.
ServiceStatusReport start_pending_report();  // right after the handler is registered
ServiceStatusReport running_report();        // once the port is published; accepts STOP
ServiceStatusReport stop_pending_report();   // when the stop arrives
ServiceStatusReport stopped_report(std::uint32_t exit_code);  // 0 after a good run, 1 otherwise

// The Win32 record of a report.
SERVICE_STATUS to_service_status(const ServiceStatusReport& report);

// The status handle with the call that sends a report through it. The call can be replaced so a
// test can watch what the service reports; the service uses SetServiceStatus.
class ServiceStatusHandle {
 public:
  using SetStatusFn = BOOL(WINAPI*)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);

  ServiceStatusHandle() = default;
  explicit ServiceStatusHandle(SERVICE_STATUS_HANDLE handle, SetStatusFn set = &SetServiceStatus)
      : handle_(handle), set_(set) {}

  // Sends the report; fails with the service-manager error of the code of GetLastError.
  Status report(const ServiceStatusReport& report) const;
  SERVICE_STATUS_HANDLE get() const { return handle_; }

 private:
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SetStatusFn set_ = &SetServiceStatus;
};

}  // namespace corvane
