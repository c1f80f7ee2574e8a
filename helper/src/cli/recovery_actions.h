// The recovery actions that the install writes into the service's configuration.
#pragma once

#include <windows.h>

#include <array>

namespace corvane {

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
