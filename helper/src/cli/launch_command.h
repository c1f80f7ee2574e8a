// What the install writes into the service's configuration: the launch command line and the
// recovery actions.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

namespace corvane {

// One piece of the launch command line, quoted so that the command-line splitter gives it back
// unchanged: quoted when empty or holding a quote, space, line feed, tab or vertical tab.
std::wstring quote_launch_argument(std::wstring_view piece);

// `<exe> --owner-sid <sid>`, each piece through quote_launch_argument.
std::wstring helper_launch_command(std::wstring_view executable_path, std::wstring_view owner_sid);

// The recovery record of the service: restart after 5 s, three times; the failure count resets
// after a day. The record points into this object, so it is neither copied nor moved.
class HelperRecoveryActions {
 public:
  HelperRecoveryActions();
  HelperRecoveryActions(const HelperRecoveryActions&) = delete;
  HelperRecoveryActions& operator=(const HelperRecoveryActions&) = delete;

  SERVICE_FAILURE_ACTIONSW* record() { return &record_; }
  const SERVICE_FAILURE_ACTIONSW& view() const { return record_; }

 private:
  std::array<SC_ACTION, 3> actions_;
  SERVICE_FAILURE_ACTIONSW record_;
};

}  // namespace corvane
