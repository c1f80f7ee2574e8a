/*
 * Builds the status records the service sends and converts them to SERVICE_STATUS. Pending states
 * carry checkpoint 1 and a ten-second hint, running accepts only STOP, and stopped carries a Win32
 * exit code. report sends the converted record through the replaceable set call.
 */
#include "service/windows/service_status.h"

namespace corvane {
namespace {
// Covers building the run time and binding at start, and the drain and core stop at the end.
constexpr std::chrono::seconds kPendingWaitHint{10};

ServiceStatusReport pending_report(ServiceState state) {
  ServiceStatusReport r;
  r.current_state = state;
  r.checkpoint = 1;
  r.wait_hint_seconds = kPendingWaitHint;
  return r;
}
}  // namespace

ServiceStatusReport start_pending_report() { return pending_report(ServiceState::StartPending); }

ServiceStatusReport running_report() {
  ServiceStatusReport r;
  r.current_state = ServiceState::Running;
  r.controls_accepted = SERVICE_ACCEPT_STOP;
  return r;
}

ServiceStatusReport stop_pending_report() { return pending_report(ServiceState::StopPending); }

ServiceStatusReport stopped_report(std::uint32_t exit_code) {
  ServiceStatusReport r;
  r.current_state = ServiceState::Stopped;
  r.exit_code = ServiceExitCode::win32(exit_code);
  return r;
}

SERVICE_STATUS to_service_status(const ServiceStatusReport& report) {
  SERVICE_STATUS s{};
  s.dwServiceType = report.service_type;
  s.dwCurrentState = static_cast<DWORD>(report.current_state);
  s.dwControlsAccepted = report.controls_accepted;
  // A service-specific code goes in its own field, and the Win32 field then holds
  // ERROR_SERVICE_SPECIFIC_ERROR.
  if (report.exit_code.service_specific) {
    s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = report.exit_code.code;
  } else {
    s.dwWin32ExitCode = report.exit_code.code;
    s.dwServiceSpecificExitCode = 0;
  }
  s.dwCheckPoint = report.checkpoint;
  // The hint in milliseconds, with integer division of the nanoseconds: 10 s and 0 ns give 10000,
  // and 2 s and 1500000 ns give 2001.
  s.dwWaitHint = static_cast<DWORD>(report.wait_hint_seconds.count() * 1000 +
                                    report.wait_hint_nanos / 1000000);
  return s;
}

Status ServiceStatusHandle::report(const ServiceStatusReport& report) const {
  SERVICE_STATUS status = to_service_status(report);
  // GetLastError is read right after the failed call.
  if (!set_(handle_, &status)) return Error::winapi(GetLastError());
  return success();
}

}  // namespace corvane
