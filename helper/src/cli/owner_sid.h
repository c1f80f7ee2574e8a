// The owner SID of this service process: set once by the command line, read by the service.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// A process-wide, write-once cell. The command line sets it before the service control dispatcher
// starts, so every reader runs after the one write; a second set keeps the first value.
class OwnerSid {
 public:
  // Stores `sid` if the cell is empty; returns false (and discards `sid`) if it already held one.
  static bool set(std::string sid);
  // A copy of the stored SID, or nothing while the cell is empty.
  static std::optional<std::string> get();
};

}  // namespace corvane
