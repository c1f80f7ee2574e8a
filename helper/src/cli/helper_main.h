// The helper's command line: what it runs and how a failure reaches the user.
#pragma once

#include "common/error.h"

namespace corvane {

// Reads the process's command line and installs, uninstalls or runs the service.
Status helper_main();

// Process entry: runs helper_main; on failure writes the error to standard error; returns 0 or 1.
int run_helper_process();

}  // namespace corvane
