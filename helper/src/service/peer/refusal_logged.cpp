#include "service/peer/refusal_logged.h"

#include <atomic>

#include "service/hub/log_buffer.h"

namespace corvane {
namespace {

// Set at the first refusal of the process and never reset.
std::atomic<bool> refusal_logged{false};

}  // namespace

void note_refused_connection() {
  if (!refusal_logged.exchange(true)) {
    push_log_line("Helper refused a connection from an account other than its owner");
  }
}

}  // namespace corvane
