// The forms of the two values a client names a core by: the pipe address the core is started
// with, and the session ID that names one run of it. Both are checked before any lock is taken.
#pragma once

#include <string_view>

namespace corvane {

// "\\.\pipe\CorvaneCore_" followed by 32 lower-case hexadecimal characters, 53 bytes in all.
bool is_core_pipe_address(std::string_view address);
// Exactly 32 lower-case hexadecimal characters.
bool is_core_session_id(std::string_view session_id);

}  // namespace corvane
