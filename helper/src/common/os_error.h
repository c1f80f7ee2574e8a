// The text of an operating-system error code, as every place of the helper shows it.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// The system's message for `code` without its trailing white space, then " (os error N)".
std::string os_error_text(std::uint32_t code);

}  // namespace corvane
