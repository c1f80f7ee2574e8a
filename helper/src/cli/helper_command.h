// The three forms of the helper's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace corvane {

// `--owner-sid <SID>`: the form the service manager starts the service with. The SID is the
// argument unchanged (it passed is_owner_sid_text, so it is plain ASCII).
struct RunServiceCommand {
  std::string owner_sid;
};
// `install --owner-pid <pid>`; the ID is never 0.
struct InstallCommand {
  std::uint32_t owner_pid;
};
// `uninstall`.
struct UninstallCommand {};

using HelperCommand = std::variant<RunServiceCommand, InstallCommand, UninstallCommand>;

// The command the arguments (program name removed) ask for, or the plain message that tells the
// user what is wrong with them.
Result<HelperCommand> parse_helper_command(const std::vector<std::wstring>& args);

// "S-1-" then 1 to 16 dash-separated runs of ASCII digits, in valid UTF-16.
bool is_owner_sid_text(std::wstring_view text);

// A decimal process ID from 1 to 4294967295, with at most one leading "+" and any leading zeros.
std::optional<std::uint32_t> parse_owner_pid(std::wstring_view text);

}  // namespace corvane
