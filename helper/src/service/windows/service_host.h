// The service host: from start-pending to stopped, around one serving run.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "service/windows/async_runtime.h"
#include "service/windows/service_status.h"
#include "service/windows/shutdown_trigger.h"

namespace corvane {

inline constexpr wchar_t kHelperServiceName[] = L"CorvaneHelperService";

// The serving run as the host drives it: it gets the owner SID, the shutdown trigger, the status
// handle and the run time it runs in.
using ServerRun = std::function<boost::asio::awaitable<Status>(
    std::string owner_sid, ShutdownTrigger trigger, ServiceStatusHandle status,
    AsyncRuntime& runtime)>;

// What the host calls outside itself. The service uses the system's calls; a test replaces them
// to watch the reports and to hand the handler its controls.
struct ServiceHostCalls {
  using RegisterFn = SERVICE_STATUS_HANDLE(WINAPI*)(LPCWSTR, LPHANDLER_FUNCTION_EX, LPVOID);
  RegisterFn register_handler = &RegisterServiceCtrlHandlerExW;
  ServiceStatusHandle::SetStatusFn set_status = &SetServiceStatus;
  ServerRun run;
  std::size_t workers = 0;  // 0: one per logical processor
};

// Runs the service from the owner check to the STOPPED report and gives the outcome, which the
// service main discards: the service tells failures only by the exit code of its last report.
Status run_service_host(std::optional<std::string> owner_sid, const ServiceHostCalls& calls);

// "the helper service has no owner"
Error missing_owner_error();

}  // namespace corvane
