// The launch command line that the install writes into the service's configuration.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// One piece of the launch command line, quoted so that the command-line splitter gives it back
// unchanged: quoted when empty or holding a quote, space, line feed, tab or vertical tab.
std::wstring quote_launch_argument(std::wstring_view piece);

// `<exe> --owner-sid <sid>`, each piece through quote_launch_argument.
std::wstring helper_launch_command(std::wstring_view executable_path, std::wstring_view owner_sid);

}  // namespace corvane
