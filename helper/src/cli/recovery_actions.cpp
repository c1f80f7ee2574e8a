/*
 * Fills the failure-action record so that its action count and pointer refer to this object's own
 * three-entry array.
 */
#include "cli/recovery_actions.h"

namespace corvane {

HelperRecoveryActions::HelperRecoveryActions() : actions_{}, record_{} {
  for (SC_ACTION& action : actions_) {
    action.Type = SC_ACTION_RESTART;
    action.Delay = 5000;
  }
  record_.dwResetPeriod = 86400;
  record_.lpRebootMsg = nullptr;
  record_.lpCommand = nullptr;
  record_.cActions = static_cast<DWORD>(actions_.size());
  record_.lpsaActions = actions_.data();
}

}  // namespace corvane
