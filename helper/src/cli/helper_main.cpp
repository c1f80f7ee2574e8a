#include "cli/helper_main.h"

#include <windows.h>

namespace corvane {

Status helper_main() { return Error("the helper service was registered without an owner; reinstall it"); }

int run_helper_process() {
  const Status result = helper_main();
  if (result) return 0;
  const std::string text = result.error().report();
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  return 1;
}

}  // namespace corvane
