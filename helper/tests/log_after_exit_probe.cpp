// Uses the helper log from code that runs after wmain has returned, as a core's output reader
// thread may while the helper process ends. Exits with 0 when the log still holds both lines,
// 2 when it does not; a crash ends it with some other code.
#include <cstdlib>
#include <string>

#include "service/hub/log_buffer.h"

namespace {

constexpr const char* kBefore = "Helper line appended before wmain returned (kept on the heap)";
constexpr const char* kAfter = "Core line appended while the process ends (kept on the heap)";

void use_log_at_exit() {
  corvane::push_log_line(kAfter);
  const bool intact = corvane::read_log_lines().text() == std::string(kBefore) + "\n" + kAfter;
  std::_Exit(intact ? 0 : 2);
}

}  // namespace

int wmain() {
  // Registered before the log exists, so this runs after any clean-up its creation registered.
  std::atexit(use_log_at_exit);
  corvane::push_log_line(kBefore);
  return 0;
}
