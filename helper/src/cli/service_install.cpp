/*
 * Installs and removes the helper as a Windows service. Install reads the account of a given
 * process and removes any service of that name. It then creates an auto-start service whose launch
 * line carries that SID, sets its recovery actions, starts it and waits until it runs. Removal
 * stops the service by polling, deletes it, closes its handle, then waits until the name is free.
 * Every wait polls every 100 ms against its own WaitClock.
 */
#include "cli/service_install.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/launch_command.h"
#include "cli/process_owner_sid.h"
#include "cli/recovery_actions.h"
#include "common/text.h"

namespace corvane {
namespace {

// The rights asked for each handle: the manager to create, the new service to configure, start and
// poll it, and an existing service to stop, poll and delete it.
constexpr DWORD kInstallManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE;  // 0x3
constexpr DWORD kNewServiceAccess =
    SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START;               // 0x16
constexpr DWORD kRemovalAccess = DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS;  // 0x10024
constexpr DWORD kDeletionCheckAccess = SERVICE_QUERY_STATUS;                    // 0x4

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// A wait gives up once more than this many whole seconds have passed (10 s or more).
constexpr long long kWaitSeconds = 9;

// An error that carries no OS code never matches.
bool is_os_code(const Error& error, DWORD code) {
  return error.os_code().has_value() && static_cast<DWORD>(*error.os_code()) == code;
}

class WaitClock {
 public:
  WaitClock() : start_(std::chrono::steady_clock::now()) {}
  bool expired() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // duration_cast truncates, so a wait makes roughly 100 polls before giving up, plus the time
    // each query takes.
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > kWaitSeconds;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void pause_between_polls() { std::this_thread::sleep_for(kPollInterval); }

const char* state_name(DWORD state) {
  static constexpr std::array<const char*, 7> names = {"Stopped", "StartPending",    "StopPending",
                                                       "Running", "ContinuePending", "PausePending",
                                                       "Paused"};
  // Indexed by state minus one. SERVICE_STOPPED (1) gives Stopped and SERVICE_PAUSED (7) gives
  // Paused.
  return names[state - 1];
}

// The state of a status read back from the service manager; one outside 1 to 7 is refused.
Result<DWORD> checked_state(DWORD state) {
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
    return Error::invalid_value("service status", static_cast<long long>(state));
  }
  return state;
}

Result<DWORD> query_service_state(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // Only the current state is taken from the status. It is range-checked, so state_name can index
  // by it.
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return Error::winapi(GetLastError());
  }
  return checked_state(status.dwCurrentState);
}

// The full path of the running executable, however long.
Result<std::wstring> own_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return Error::os(GetLastError());
    // A length equal to the buffer size means the path was cut short. The buffer doubles from 260
    // units, and the search fails once a buffer of 33280 units is still too small.
    if (length < size) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return Error::os(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

// Texts handed to the service manager are NUL-terminated, so none may hold a NUL of its own.
Status check_no_nul(std::wstring_view text, const char* what) {
  if (text.find(L'\0') != std::wstring_view::npos) return Error::nul_byte(what);
  return success();
}

Result<ScHandle> create_helper_service(SC_HANDLE manager, const std::wstring& executable_path,
                                       const std::string& owner_sid) {
  // The SID is widened once, and this wide form is checked, quoted and written into the launch
  // line.
  const std::wstring sid = to_wide(owner_sid);
  if (auto s = check_no_nul(kHelperServiceName, "service name"); !s) return std::move(s).error();
  // The same name serves as service name and display name, so it is checked under both labels.
  if (auto s = check_no_nul(kHelperServiceName, "display name"); !s) return std::move(s).error();
  if (auto s = check_no_nul(executable_path, "executable path"); !s) return std::move(s).error();
  // Checked one element at a time so the error gives the index: 0 for the flag, 1 for the SID.
  const std::array<std::wstring_view, 2> launch_arguments = {L"--owner-sid", sid};
  for (std::size_t i = 0; i < launch_arguments.size(); ++i) {
    if (launch_arguments[i].find(L'\0') != std::wstring_view::npos) {
      return Error::nul_byte_in_element("launch argument", i);
    }
  }
  const std::wstring command = helper_launch_command(executable_path, sid);
  // The null account means the service runs as LocalSystem. No dependencies or load order group
  // are given.
  ScHandle service(CreateServiceW(manager, kHelperServiceName, kHelperServiceName,
                                  kNewServiceAccess, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
  if (!service) return Error::winapi(GetLastError());
  return service;
}

// Binds stop_service to one service handle that it does not close. The handle must outlive this
// object.
class HelperServiceStop final : public ServiceStopCalls {
 public:
  explicit HelperServiceStop(SC_HANDLE service) : service_(service) {}
  Result<DWORD> query_state() override { return query_service_state(service_); }
  Result<DWORD> send_stop() override {
    SERVICE_STATUS status{};
    if (!ControlService(service_, SERVICE_CONTROL_STOP, &status)) {
      return Error::winapi(GetLastError());
    }
    // The state reported back by the stop is returned for stop_service to range-check.
    return status.dwCurrentState;
  }

 private:
  SC_HANDLE service_;
};

}  // namespace

// A stop is sent at each poll where the service is neither stopped nor stopping; a pending stop is
// only waited on. Example: Running, stop sent; StopPending, wait; Stopped, success.
Status stop_service(ServiceStopCalls& calls) {
  const WaitClock clock;
  for (;;) {
    auto state = calls.query_state();
    if (!state) return std::move(state).error().context("query helper service before stopping");
    if (*state == SERVICE_STOPPED) return success();
    if (*state != SERVICE_STOP_PENDING) {
      auto sent = calls.send_stop();
      if (sent) {
        if (auto s = checked_state(*sent); !s) {
          return std::move(s).error().context("stop helper service");
        }
      } else {
        const Error& error = sent.error();
        // A service that stopped between the query and the stop counts as stopped.
        if (is_os_code(error, ERROR_SERVICE_NOT_ACTIVE)) return success();
        // A service that is still starting refuses the stop: it is sent again on the next poll.
        if (!is_os_code(error, ERROR_SERVICE_CANNOT_ACCEPT_CTRL)) {
          return error.context("stop helper service");
        }
      }
    }
    // The message names the last state queried, so a service stuck stopping reports it timed out
    // from StopPending.
    if (clock.expired()) {
      return Error(std::string("timed out waiting for helper service to stop from ") +
                   state_name(*state));
    }
    pause_between_polls();
  }
}

Result<ScHandle> open_service_manager(DWORD access) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return Error::winapi(GetLastError());
  return manager;
}

Result<ScHandle> open_helper_service(SC_HANDLE manager, DWORD access) {
  ScHandle service(OpenServiceW(manager, kHelperServiceName, access));
  if (!service) return Error::winapi(GetLastError());
  return service;
}

// Success comes only when opening fails with does-not-exist. An open that succeeds, or that
// reports marked-for-delete, leads to another poll.
Status wait_for_service_deletion(SC_HANDLE manager) {
  const WaitClock clock;
  for (;;) {
    {
      auto service = open_helper_service(manager, kDeletionCheckAccess);
      if (!service) {
        const Error& error = service.error();
        if (is_os_code(error, ERROR_SERVICE_DOES_NOT_EXIST)) return success();
        if (!is_os_code(error, ERROR_SERVICE_MARKED_FOR_DELETE)) {
          return error.context("check helper service deletion");
        }
      }
    }  // an opened handle is closed before the pause: while it is open the name stays taken
    // Opened or marked for deletion: the name is still taken.
    if (clock.expired()) return Error("timed out waiting for helper service deletion");
    pause_between_polls();
  }
}

// Any state but Running or Stopped, such as StartPending, is polled again. Stopped fails at once
// instead of waiting out the clock.
Status wait_for_service_running(SC_HANDLE service) {
  const WaitClock clock;
  for (;;) {
    auto state = query_service_state(service);
    if (!state) return std::move(state).error().context("query helper service after starting");
    if (*state == SERVICE_RUNNING) return success();
    if (*state == SERVICE_STOPPED) return Error("helper service stopped during startup");
    if (clock.expired()) {
      return Error(std::string("timed out waiting for helper service to run from ") +
                   state_name(*state));
    }
    pause_between_polls();
  }
}

// A missing service is success, and one already marked for deletion is only waited out. Uninstall
// can therefore run on a system without the service, or twice in a row.
Status uninstall_service(SC_HANDLE manager) {
  {
    auto opened = open_helper_service(manager, kRemovalAccess);
    if (!opened) {
      const Error& error = opened.error();
      if (is_os_code(error, ERROR_SERVICE_DOES_NOT_EXIST)) return success();
      if (is_os_code(error, ERROR_SERVICE_MARKED_FOR_DELETE)) {
        return wait_for_service_deletion(manager);
      }
      return error.context("open existing helper service");
    }
    const ScHandle service = std::move(opened).value();

    HelperServiceStop calls(service.get());
    // A failed stop returns before DeleteService, leaving the service installed.
    if (auto stopped = stop_service(calls); !stopped) return stopped;

    if (!DeleteService(service.get())) {
      const DWORD code = GetLastError();
      // A service already gone or already marked for deletion is accepted; the wait below confirms
      // the name is freed.
      if (code != ERROR_SERVICE_DOES_NOT_EXIST && code != ERROR_SERVICE_MARKED_FOR_DELETE) {
        return Error::winapi(code).context("delete helper service");
      }
    }
  }  // the service handle is closed here: the service manager keeps the name while it is open
  return wait_for_service_deletion(manager);
}

Status install_service(std::uint32_t owner_pid) {
  // The account is read first, so a bad process ID fails before anything in the service manager
  // changes.
  auto owner_sid = process_owner_sid(owner_pid);
  if (!owner_sid) {
    return std::move(owner_sid).error().context("read the account of process " +
                                                std::to_string(owner_pid));
  }

  auto opened_manager = open_service_manager(kInstallManagerAccess);
  if (!opened_manager) {
    return std::move(opened_manager).error().context("open Windows service manager");
  }
  const ScHandle manager = std::move(opened_manager).value();

  // Any existing service is removed and its name confirmed free before creating, since creation
  // fails while the name is still taken.
  if (auto removed = uninstall_service(manager.get()); !removed) return removed;

  auto executable_path = own_executable_path();
  if (!executable_path) {
    return std::move(executable_path).error().context("resolve helper executable path");
  }

  auto created = create_helper_service(manager.get(), *executable_path, *owner_sid);
  if (!created) return std::move(created).error().context("create helper service");
  // Declared after the manager, so it is closed first.
  const ScHandle service = std::move(created).value();

  // It stays alive through the call below, because the record handed over points into its array.
  HelperRecoveryActions recovery;
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, recovery.record())) {
    return Error::winapi(GetLastError()).context("configure helper service recovery");
  }

  // An already-running service is accepted; the wait below still checks that it reports Running.
  if (!StartServiceW(service.get(), 0, nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_SERVICE_ALREADY_RUNNING) {
      return Error::winapi(code).context("start helper service");
    }
  }

  return wait_for_service_running(service.get());
}

}  // namespace corvane
