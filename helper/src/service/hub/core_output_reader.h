// The output reader of a started core: a detached thread of its own that copies
// the core's standard-error lines into the helper log until that output ends,
// then watches for a short while whether the core has exited on its own.
#pragma once

#include <string>

#include "common/error.h"
#include "common/windows_handles.h"
#include "service/hub/core_output_lines.h"

namespace corvane {

// What one reader thread owns; moved into the thread and released when it ends.
struct CoreOutputReader {
  std::string session_id;  // the session the core was started with
  CoreOutputBuffer buffer;
  UniqueHandle stderr_pipe;  // read end of the core's standard-error pipe
};

// The body of a reader thread.
void read_core_stderr(CoreOutputReader reader);

// Starts the reader thread for a core just launched (with the slot lock held by
// the start). The thread is detached at once. Fails, with a text that begins
// "failed to spawn thread", when the thread cannot be created; the pipe is then
// closed.
Status start_core_output_reader(std::string session_id, UniqueHandle stderr_pipe);

}  // namespace corvane
