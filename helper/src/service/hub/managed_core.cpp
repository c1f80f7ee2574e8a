#include "service/hub/managed_core.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "common/os_error.h"

namespace corvane {

ManagedCore::ManagedCore(UniqueHandle process_handle, UniqueHandle thread_handle,
                         std::string session, UniqueHandle job_handle)
    : process(std::move(process_handle)),
      main_thread(std::move(thread_handle)),
      session_id(std::move(session)),
      job(std::move(job_handle)) {}

ManagedCore::~ManagedCore() {
  // The job goes last, so a core still running is ended only once its own handles are closed.
  process.reset();
  main_thread.reset();
  job.reset();
}

ManagedCoreSlot& managed_core_slot() {
  static ManagedCoreSlot* const slot = new ManagedCoreSlot();
  return *slot;
}

Status terminate_core(std::optional<ManagedCore>& slot) {
  if (!slot) return success();
  // A core that has already exited makes this fail with access denied; the exit check below
  // tells what happened either way.
  TerminateProcess(slot->process.get(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (;;) {
    const DWORD wait = WaitForSingleObject(slot->process.get(), 0);
    if (wait == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      if (!GetExitCodeProcess(slot->process.get(), &exit_code)) return Error::os(GetLastError());
      slot.reset();
      return success();
    }
    if (wait != WAIT_TIMEOUT) return Error::os(GetLastError());
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error("Core did not exit after termination");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace corvane
