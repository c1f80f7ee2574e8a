// install and uninstall of helper.exe against the service manager, as the host application runs
// them. One global service: these tests hold the corvane_service lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/process_owner_sid.h"
#include "common/text.h"
#include "helper_run.h"

namespace corvane {
namespace {

using testing::helper_exe_path;
using testing::HelperRun;
using testing::pid_of_ended_process;
using testing::run_helper;
using testing::run_program;

constexpr wchar_t kService[] = L"CorvaneHelperService";

struct ScCloser {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using Sc = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScCloser>;

Sc open_manager() { return Sc(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)); }

// Opens the service for queries; the error code when that fails.
DWORD open_error(SC_HANDLE manager) {
  Sc service(OpenServiceW(manager, kService, SERVICE_QUERY_STATUS));
  return service ? 0 : GetLastError();
}

struct Config {
  DWORD type = 0, start = 0, error_control = 0;
  std::wstring command, account, display_name;
  bool has_group = false, has_dependencies = false;
};

Config read_config(SC_HANDLE manager) {
  Config out;
  Sc service(OpenServiceW(manager, kService, SERVICE_QUERY_CONFIG));
  if (!service) return out;
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, DWORD(buffer.size() * 8), &needed)) return out;
  out.type = config->dwServiceType;
  out.start = config->dwStartType;
  out.error_control = config->dwErrorControl;
  out.command = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  out.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
  out.display_name = config->lpDisplayName ? config->lpDisplayName : L"";
  out.has_group = config->lpLoadOrderGroup && *config->lpLoadOrderGroup;
  out.has_dependencies = config->lpDependencies && *config->lpDependencies;
  return out;
}

DWORD current_state(SC_HANDLE manager) {
  Sc service(OpenServiceW(manager, kService, SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
    return 0;
  }
  return status.dwCurrentState;
}

// A copy of helper.exe in a fresh folder whose path holds a space; removed with the fixture.
class HelperCopy {
 public:
  HelperCopy() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"corvane helper " + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
    CreateDirectoryW(dir_.c_str(), nullptr);
    path_ = dir_ + L"\\helper.exe";
    copied_ = CopyFileW(helper_exe_path().c_str(), path_.c_str(), TRUE);
  }
  ~HelperCopy() {
    // The service process may still be on its way out; give it time to let go of the file.
    for (int i = 0; i < 100 && !DeleteFileW(path_.c_str()); ++i) Sleep(100);
    RemoveDirectoryW(dir_.c_str());
  }
  bool copied() const { return copied_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring dir_, path_;
  bool copied_ = false;
};

void expect_silent_success(const HelperRun& run, const char* what) {
  EXPECT_EQ(run.exit_code, 0u) << what << ": " << run.err;
  EXPECT_EQ(run.err, "") << what;
  EXPECT_EQ(run.out, "") << what;
}

class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = open_manager();
    ASSERT_TRUE(manager_) << GetLastError();
    const auto sid = process_owner_sid(GetCurrentProcessId());
    ASSERT_TRUE(sid.ok()) << sid.error().report();
    own_sid_ = to_wide(*sid);
    expect_silent_success(run_helper({L"uninstall"}), "uninstall before the test");
  }
  void TearDown() override { (void)run_helper({L"uninstall"}); }

  std::wstring install_pid_arg() const { return std::to_wstring(GetCurrentProcessId()); }

  Sc manager_;
  std::wstring own_sid_;
};

TEST_F(ServiceInstall, InstallRunsTheServiceForTheOwnerAndUninstallRemovesIt) {
  expect_silent_success(run_helper({L"install", L"--owner-pid", install_pid_arg()}), "install");
  EXPECT_EQ(current_state(manager_.get()), DWORD{SERVICE_RUNNING});

  const Config config = read_config(manager_.get());
  EXPECT_EQ(config.type, DWORD{SERVICE_WIN32_OWN_PROCESS});
  EXPECT_EQ(config.start, DWORD{SERVICE_AUTO_START});
  EXPECT_EQ(config.error_control, DWORD{SERVICE_ERROR_NORMAL});
  EXPECT_EQ(config.account, L"LocalSystem");
  EXPECT_EQ(config.display_name, kService);
  EXPECT_FALSE(config.has_group);
  EXPECT_FALSE(config.has_dependencies);
  // The build's path holds no space, so it stands bare.
  ASSERT_EQ(helper_exe_path().find(L' '), std::wstring::npos);
  EXPECT_EQ(config.command, helper_exe_path() + L" --owner-sid " + own_sid_);

  // Wine's service manager keeps no failure actions (the query fails with ERROR_INVALID_LEVEL);
  // where it does keep them, they must be the three restarts.
  {
    Sc service(OpenServiceW(manager_.get(), kService, SERVICE_QUERY_CONFIG));
    std::vector<std::uint64_t> buffer(1024);
    DWORD needed = 0;
    if (QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS,
                             reinterpret_cast<BYTE*>(buffer.data()), DWORD(buffer.size() * 8),
                             &needed)) {
      const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
      EXPECT_EQ(actions->dwResetPeriod, 86400u);
      ASSERT_EQ(actions->cActions, 3u);
      for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(actions->lpsaActions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(actions->lpsaActions[i].Delay, 5000u);
      }
    } else {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_LEVEL});
    }
  }

  // An install that cannot read its owner changes nothing: the running service stays as it was.
  const DWORD gone = pid_of_ended_process();
  ASSERT_NE(gone, 0u);
  const HelperRun refused = run_helper({L"install", L"--owner-pid", std::to_wstring(gone)});
  EXPECT_EQ(refused.exit_code, 1u);
  const std::string head =
      "Error: read the account of process " + std::to_string(gone) + "\n\nCaused by:\n    ";
  EXPECT_EQ(refused.err.substr(0, head.size()), head) << refused.err;
  EXPECT_NE(refused.err.find(" (os error "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find('\n', head.size()), refused.err.size() - 1) << refused.err;
  EXPECT_EQ(current_state(manager_.get()), DWORD{SERVICE_RUNNING});
  EXPECT_EQ(read_config(manager_.get()).command, config.command);

  expect_silent_success(run_helper({L"uninstall"}), "uninstall");
  EXPECT_EQ(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});

  expect_silent_success(run_helper({L"uninstall"}), "uninstall without a service");
  EXPECT_EQ(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
}

TEST_F(ServiceInstall, InstallFromAnotherPlaceReplacesTheRunningService) {
  expect_silent_success(run_helper({L"install", L"--owner-pid", install_pid_arg()}), "install");
  ASSERT_EQ(current_state(manager_.get()), DWORD{SERVICE_RUNNING});

  const HelperCopy copy;
  ASSERT_TRUE(copy.copied()) << GetLastError();
  expect_silent_success(run_program(copy.path(), {L"install", L"--owner-pid", install_pid_arg()}),
                        "install from the copy");
  EXPECT_EQ(current_state(manager_.get()), DWORD{SERVICE_RUNNING});
  EXPECT_EQ(read_config(manager_.get()).command,
            L"\"" + copy.path() + L"\" --owner-sid " + own_sid_);

  expect_silent_success(run_program(copy.path(), {L"uninstall"}), "uninstall");
  EXPECT_EQ(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
}

TEST_F(ServiceInstall, UninstallOfAStoppedServiceDeletesIt) {
  expect_silent_success(run_helper({L"install", L"--owner-pid", install_pid_arg()}), "install");
  {
    Sc service(OpenServiceW(manager_.get(), kService, SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_TRUE(service);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    for (int i = 0; i < 300 && current_state(manager_.get()) != SERVICE_STOPPED; ++i) Sleep(100);
    ASSERT_EQ(current_state(manager_.get()), DWORD{SERVICE_STOPPED});
    SERVICE_STATUS_PROCESS stopped{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<BYTE*>(&stopped), sizeof stopped, &needed));
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u) << "a stop on request is a clean stop";
  }
  expect_silent_success(run_helper({L"uninstall"}), "uninstall");
  EXPECT_EQ(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
}

TEST_F(ServiceInstall, UninstallWaitsForTheNameWhileAnotherHandleHoldsIt) {
  expect_silent_success(run_helper({L"install", L"--owner-pid", install_pid_arg()}), "install");
  Sc held(OpenServiceW(manager_.get(), kService, SERVICE_QUERY_STATUS));
  ASSERT_TRUE(held) << GetLastError();

  // The service manager keeps a deleted name while a handle is open: the wait gives up.
  const HelperRun timed_out = run_helper({L"uninstall"});
  EXPECT_EQ(timed_out.exit_code, 1u);
  EXPECT_EQ(timed_out.err, "Error: timed out waiting for helper service deletion\n");
  // Windows then refuses to open the name with ERROR_SERVICE_MARKED_FOR_DELETE; Wine still opens
  // it, so only "not gone" is checked.
  EXPECT_NE(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});

  // Once the handle is gone, uninstall (now meeting a service marked for deletion) completes.
  held.reset();
  expect_silent_success(run_helper({L"uninstall"}), "uninstall after the handle is closed");
  EXPECT_EQ(open_error(manager_.get()), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
}

TEST_F(ServiceInstall, UninstallGivesUpOnAServiceThatStaysStopPending) {
  // The stand-in holds STOP_PENDING until this event is set.
  const std::wstring event_name =
      L"Global\\CorvaneStopPendingRelease_" + std::to_wstring(GetCurrentProcessId());
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(release, nullptr) << GetLastError();
  Sc creator(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  ASSERT_TRUE(creator) << GetLastError();
  const std::wstring command =
      testing::windows_path(CORVANE_STOP_PENDING_SERVICE) + L" " + event_name;
  Sc service(CreateServiceW(creator.get(), kService, kService,
                            SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(service) << GetLastError();
  // Whatever the outcome, the stand-in stops before the fixture's uninstall removes it, and the
  // handles are closed so that the name can go.
  struct Release {
    HANDLE event;
    SC_HANDLE manager;
    ~Release() {
      SetEvent(event);
      for (int i = 0; i < 300 && current_state(manager) == SERVICE_STOP_PENDING; ++i) Sleep(100);
      CloseHandle(event);
    }
  } released{release, manager_.get()};
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  for (int i = 0; i < 300 && current_state(manager_.get()) != SERVICE_RUNNING; ++i) Sleep(100);
  ASSERT_EQ(current_state(manager_.get()), DWORD{SERVICE_RUNNING});

  const HelperRun timed_out = run_helper({L"uninstall"});
  EXPECT_EQ(timed_out.exit_code, 1u);
  EXPECT_EQ(timed_out.err,
            "Error: timed out waiting for helper service to stop from StopPending\n");
  // Still registered and not marked for deletion: the service manager still takes a change of its
  // configuration (here one that changes nothing), which it refuses with 1072 once it is marked.
  EXPECT_EQ(current_state(manager_.get()), DWORD{SERVICE_STOP_PENDING});
  EXPECT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr))
      << GetLastError();
}

}  // namespace
}  // namespace corvane
