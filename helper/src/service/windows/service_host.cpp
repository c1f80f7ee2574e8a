/*
 * Drives one service run. It registers the control handler with a fresh context holding the
 * shutdown sender, reports start-pending, builds the run time and drives the serving run on the
 * calling thread through block_on. It then reports stopped, with exit code 0 after a good run and
 * 1 after a failed one, and tears the run time down.
 */
#include "service/windows/service_host.h"

#include "service/windows/service_control_handler.h"

namespace corvane {

Error missing_owner_error() { return Error("the helper service has no owner"); }

Status run_service_host(std::optional<std::string> owner_sid, const ServiceHostCalls& calls) {
  // Returns before anything is registered, so the manager gets no report from this call.
  if (!owner_sid) return missing_owner_error();
  std::string owner = std::move(*owner_sid);

  ShutdownChannel channel = make_shutdown_signal(false);
  HandlerContext* context = new_handler_context(std::move(channel.sender));

  SERVICE_STATUS_HANDLE handle =
      calls.register_handler(kHelperServiceName, &service_control_handler, context);
  if (handle == nullptr) {
    // The code is read first, before the release makes further calls.
    const DWORD code = GetLastError();
    // The handler never received the context, so it is freed here.
    release_handler_context(context);
    return Error::winapi(code).context("register helper service control handler");
  }
  // From here on the context belongs to the handler.
  const ServiceStatusHandle status(handle, calls.set_status);

  if (Status reported = status.report(start_pending_report()); !reported) {
    return std::move(reported).error().context("report helper service startup");
  }

  // A count of 0 builds one worker per logical processor.
  auto runtime = calls.workers ? AsyncRuntime::build(calls.workers) : AsyncRuntime::build();
  if (!runtime) {
    (void)status.report(stopped_report(1));
    return std::move(runtime).error().context("create helper runtime");
  }

  Status run =
      (*runtime)->block_on([&](boost::asio::any_io_executor) -> boost::asio::awaitable<Status> {
        // block_on calls this once, so moving the owner and the receiver into the run is done only
        // once.
        return calls.run(std::move(owner), ShutdownTrigger(std::move(channel.receiver), status),
                         status, **runtime);
      });

  Status outcome = success();
  if (!run) {
    (void)status.report(stopped_report(1));
    outcome = std::move(run).error().context("run helper service");
  } else if (Status reported = status.report(stopped_report(0)); !reported) {
    outcome = std::move(reported).error().context("report helper service stopped");
  }
  // Comes after the STOPPED report, so the wait for blocking jobs and the join of the workers
  // happen after the manager already sees the stop.
  runtime->reset();  // stops the worker and blocking threads
  return outcome;
}

}  // namespace corvane
