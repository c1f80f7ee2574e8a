// Process entry of helper.exe: runs helper_main and turns its result into the exit code.
#include <windows.h>

#include "cli/helper_main.h"

int wmain() { return corvane::run_helper_process(); }
