// The account that owns a process, as its string SID.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace corvane {

// The string SID (S-1-5-21-...) of the user account of process `pid`, or the operating-system
// error of the first call that failed. Keeps no state and closes everything it opened, so it may
// run on any thread, once per accepted connection.
Result<std::string> process_owner_sid(std::uint32_t pid);

}  // namespace corvane
