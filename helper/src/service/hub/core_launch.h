// Starting the core process: its quoted path and the pipe address as its command line, its
// directory as current directory, and its standard error through a new pipe to the helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/windows_handles.h"

namespace corvane {

struct LaunchedCore {
  UniqueHandle process;
  UniqueHandle main_thread;
  UniqueHandle stderr_read;  // the helper's end of the core's standard-error pipe
  std::uint32_t pid = 0;
};

// Creates the core process. It inherits exactly its standard handles and nothing else of the
// helper: the helper's own standard input and output when they are inheritable handles, and the
// write end of the new pipe as its standard error.
Result<LaunchedCore> launch_core(const std::wstring& path, const std::wstring& directory,
                                 std::string_view address);

}  // namespace corvane
