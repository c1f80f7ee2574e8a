// The helper's command line: what it runs and how a failure reaches the user.
#pragma once

#include <string>

#include "common/error.h"

namespace corvane {

// Reads the process's command line and installs, uninstalls or runs the service. In the service
// case it returns only once the service control dispatcher has returned.
Status helper_main();

// The exit of a run: 0 and no text on success; 1 and the error's report otherwise.
struct HelperExit {
  int code;
  std::string error_output;
};
HelperExit helper_exit(const Status& result);

// Process entry: names the main thread, runs helper_main, writes a failure to standard error and
// returns the exit code.
int run_helper_process();

}  // namespace corvane
