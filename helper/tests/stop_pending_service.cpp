// A service of the tests' own, registered under the helper's service name to show how uninstall
// waits for a stop that does not come: it runs until the stop control, then reports STOP_PENDING
// and holds it until the named event of its only argument is set (at most two minutes, so that a
// test that fails leaves nothing behind for long), and then stops.
#include <windows.h>

namespace {

constexpr DWORD kHoldLimitMs = 120000;

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_requested = nullptr;
HANDLE released = nullptr;

void report(DWORD state, DWORD controls, DWORD exit_code = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controls;
  status.dwWin32ExitCode = exit_code;
  status.dwCheckPoint = state == SERVICE_STOP_PENDING ? 1 : 0;
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? kHoldLimitMs : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
  if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
  // Wine's service manager ends a service that is sent a second stop before it reports stopping.
  report(SERVICE_STOP_PENDING, 0);
  SetEvent(stop_requested);
  return NO_ERROR;
}

void WINAPI service_entry(DWORD, LPWSTR*) {
  status_handle = RegisterServiceCtrlHandlerExW(L"CorvaneHelperService", on_control, nullptr);
  if (status_handle == nullptr) return;
  if (released == nullptr) {
    report(SERVICE_STOPPED, 0, ERROR_INVALID_PARAMETER);
    return;
  }
  stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  WaitForSingleObject(stop_requested, INFINITE);
  WaitForSingleObject(released, kHoldLimitMs);
  report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2) released = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  wchar_t name[] = L"CorvaneHelperService";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_entry}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
