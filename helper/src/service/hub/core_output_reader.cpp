#include "service/hub/core_output_reader.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/os_error.h"
#include "service/hub/log_buffer.h"
#include "service/hub/managed_core.h"

namespace corvane {
namespace {

constexpr SIZE_T kReaderStackReservation = 2 * 1024 * 1024;

CoreOutputRead read_pipe(HANDLE pipe, std::span<char> into) {
  DWORD got = 0;
  if (ReadFile(pipe, into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) return {got};
  const DWORD error = GetLastError();
  // The core closed its end: the output has ended.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return {0};
  return {0, true};
}

// Once the output has ended, the core may well have exited: if it did while it
// is still the recorded core of this session, log its exit and release its
// record.
void watch_core_exit(const std::string &session_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  ManagedCoreSlot &slot = managed_core_slot();
  for (;;) {
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.core || slot.core->session_id != session_id) return;
      const DWORD wait = WaitForSingleObject(slot.core->process.get(), 0);
      if (wait == WAIT_OBJECT_0) {
        DWORD exit_code = 0;
        if (!GetExitCodeProcess(slot.core->process.get(), &exit_code)) return;
        push_log_line("Core exited on its own: " + core_exit_status_text(exit_code));
        slot.core.reset();
        return;
      }
      if (wait != WAIT_TIMEOUT) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DWORD WINAPI reader_thread(void *parameter) {
  std::unique_ptr<CoreOutputReader> reader(static_cast<CoreOutputReader *>(parameter));
  try {
    read_core_stderr(std::move(*reader));
  } catch (...) {
    // Nothing may leave a thread; the reader has nobody to tell.
  }
  return 0;
}

}  // namespace

void read_core_stderr(CoreOutputReader reader) {
  const HANDLE pipe = reader.stderr_pipe.get();
  copy_core_output_lines(
      reader.buffer, [pipe](std::span<char> into) { return read_pipe(pipe, into); },
      [](std::string line) { push_log_line(std::move(line)); });
  // Whatever ended the capture, the pipe is closed: the core's further writes
  // fail from now on.
  reader.buffer.bytes.reset();
  reader.stderr_pipe.reset();
  watch_core_exit(reader.session_id);
}

Status start_core_output_reader(std::string session_id, UniqueHandle stderr_pipe) {
  auto reader = std::make_unique<CoreOutputReader>();
  reader->session_id = std::move(session_id);
  reader->stderr_pipe = std::move(stderr_pipe);
  HANDLE thread = CreateThread(nullptr, kReaderStackReservation, reader_thread, reader.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return Error("failed to spawn thread: " + os_error_text(GetLastError()));
  }
  reader.release();  // the thread owns it now
  CloseHandle(thread);
  return success();
}

}  // namespace corvane
