/*
 * Serves start and stop for the single managed core recorded in the shared slot, and ends that
 * core when the service stops. Each entry point holds the slot mutex for its whole run. To other
 * requests and to the core's output reader, a start's terminate, verify, launch, confine and
 * record steps therefore appear as one step. A start takes these steps in that order and stops at
 * the first failure with a reply of its own. A core that was launched but not recorded is ended
 * before the start returns.
 */
#include "service/hub/core_supervisor.h"

#include <windows.h>

#include <mutex>
#include <stdexcept>

#include "service/hub/core_executable.h"
#include "service/hub/core_launch.h"
#include "service/hub/core_output_reader.h"
#include "service/hub/core_request_checks.h"
#include "service/hub/core_verification.h"
#include "service/hub/json_writer.h"
#include "service/hub/log_buffer.h"
#include "service/hub/managed_core.h"
#include "service/hub/replies.h"

namespace corvane {
namespace {

// A job whose only limit is to kill its processes when its last handle closes,
// holding `process`.
Result<UniqueHandle> confine(HANDLE process) {
  // Once the process is assigned, closing the last handle of this job kills it. On success that
  // handle goes into the slot record.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return Error::os(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  static_assert(sizeof limits == 144);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return Error::os(GetLastError());
  }
  if (!AssignProcessToJobObject(job.get(), process)) return Error::os(GetLastError());
  return job;
}

// A core that could not be recorded must not go on running outside the job.
void end_unrecorded_core(HANDLE process) {
  // The wait for the end is bounded to 1.5 seconds.
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 1500);
}

std::string start_result(const std::string &session_id, std::uint32_t pid) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("sessionId");
  writer.string(session_id);
  writer.key("pid");
  writer.number(pid);
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace

HttpReply start_core(StartParams params, const std::function<Result<std::wstring>()> &locate,
                     std::string_view expected_sha256, const LaunchCore &launch) {
  // Both forms are checked before the lock is taken, so malformed requests never wait behind a
  // running start or stop.
  if (!is_core_pipe_address(params.address)) {
    return error_reply_with_text(kCodeInvalidRequest, "invalid Core address", 400);
  }
  if (!is_core_session_id(params.sessionId)) {
    return error_reply_with_text(kCodeInvalidRequest, "invalid Core session ID", 400);
  }
  ManagedCoreSlot &slot = managed_core_slot();
  std::lock_guard lock(slot.mutex);

  // Whatever runs goes first, whatever its session, before the new core is even
  // looked at.
  if (Status stopped = terminate_core(slot.core); !stopped) {
    push_log_line("Helper could not release the managed Core: " + stopped.error().message());
    return error_reply_with_message(kCodeCoreStopFailed, stopped.error().message(), 500);
  }

  // Failures to locate or verify the core answer 409. Launch failures answer 500 and carry the
  // system error code.
  Result<std::wstring> path = locate();
  if (!path) {
    return error_reply_with_message(kCodeCoreVerificationFailed, path.error().message(), 409);
  }
  // Held open, shared with readers only, until the reply is built: nobody can
  // swap the file between its verification and its launch.
  Result<VerifiedCore> verified = verify_core(std::move(path).value(), expected_sha256);
  if (!verified) {
    return error_reply_with_message(kCodeCoreVerificationFailed, verified.error().message(), 409);
  }

  Result<LaunchedCore> launched = launch(verified->path, verified->directory, params.address);
  if (!launched) {
    const Error &error = launched.error();
    push_log_line(error.message());
    return error_reply(ErrorBody{kCodeProcessLaunchFailed, error.message(), error.os_code()}, 500);
  }
  LaunchedCore &core = launched.value();

  // The reader thread takes slot.mutex before it looks at the slot. It cannot see the record until
  // this start has finished and released the lock.
  if (Status reader = start_core_output_reader(params.sessionId, std::move(core.stderr_read));
      !reader) {
    end_unrecorded_core(core.process.get());
    // Throws instead of replying. The core has already been ended, so nothing keeps running
    // unrecorded.
    throw std::runtime_error(reader.error().message());
  }

  Result<UniqueHandle> job = confine(core.process.get());
  if (!job) {
    end_unrecorded_core(core.process.get());
    const std::string text = job.error().message();
    push_log_line("Helper could not confine the Core: " + text);
    return error_reply_with_message(kCodeInternalError, "Core confinement failed: " + text, 500);
  }

  // The record holds the process, the main thread, the session and the job together. The reply's
  // pid comes from core.pid, which stays set after the handles were moved out.
  slot.core.reset();
  slot.core.emplace(std::move(core.process), std::move(core.main_thread), params.sessionId,
                    std::move(job).value());
  return json_reply(start_result(params.sessionId, core.pid), 200);
}

HttpReply handle_start(StartParams params) {
  // Uses the real location and the built-in digest. Launch falls back to its default, launch_core.
  return start_core(std::move(params), core_executable_path, expected_core_sha256());
}

HttpReply handle_stop(StopParams params) {
  if (!is_core_session_id(params.sessionId)) {
    return error_reply_with_text(kCodeInvalidRequest, "invalid Core session ID", 400);
  }
  ManagedCoreSlot &slot = managed_core_slot();
  std::lock_guard lock(slot.mutex);
  // With no record, the answer is 200 with not-running. Another session's record gets 409 with
  // session-mismatch. Only a matching session is terminated.
  if (!slot.core) {
    return stop_reply(StopResult{params.sessionId, false, kReasonNotRunning}, 200);
  }
  if (slot.core->session_id != params.sessionId) {
    return stop_reply(StopResult{params.sessionId, false, kReasonSessionMismatch}, 409);
  }
  if (Status stopped = terminate_core(slot.core); !stopped) {
    push_log_line("Helper could not stop the managed Core: " + stopped.error().message());
    return error_reply_with_message(kCodeCoreStopFailed, stopped.error().message(), 500);
  }
  return stop_reply(StopResult{params.sessionId, true, std::nullopt}, 200);
}

void stop_managed_core_on_shutdown() {
  ManagedCoreSlot &slot = managed_core_slot();
  std::lock_guard lock(slot.mutex);
  // A failure is only logged, since there is no request to answer.
  if (Status stopped = terminate_core(slot.core); !stopped) {
    push_log_line("Helper could not stop the managed Core on shutdown: " +
                  stopped.error().message());
  }
}

}  // namespace corvane
