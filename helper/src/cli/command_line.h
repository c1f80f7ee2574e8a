// Splitting the process's command line into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Splits a UTF-16 command line as the C run time does and drops the program name. Only space and
// tab separate arguments; double quotes group, and backslashes escape only before a quote.
std::vector<std::wstring> split_command_line(std::wstring_view command_line);

}  // namespace corvane
