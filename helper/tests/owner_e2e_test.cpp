// The installed service against real clients: a Wine process of the owner account is served, a
// Linux curl (a process Windows knows no owner of) and every client of a service set up for
// another account get their connection closed without a byte.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/text.h"
#include "helper_run.h"
#include "installed_service.h"
#include "loopback_pair.h"

namespace corvane {
namespace {

using testing::helper_exe_path;
using testing::kRefusalLine;
using testing::published_port;
using testing::run_helper_line;

constexpr wchar_t kServiceName[] = L"CorvaneHelperService";

// Sends `request` and reads until the peer closes: everything the client receives.
std::string send_and_read(std::uint16_t port, const std::string& request) {
  const SOCKET client = testing::loopback_client(port);
  if (client == INVALID_SOCKET) return "<no connection>";
  DWORD timeout_ms = 30000;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  send(client, request.data(), static_cast<int>(request.size()), 0);
  std::string received;
  char buffer[4096];
  for (;;) {
    const int got = recv(client, buffer, sizeof buffer, 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT) received += "<timed out>";
    if (got <= 0) break;
    received.append(buffer, got);
  }
  closesocket(client);
  return received;
}

std::string get(std::uint16_t port, const std::string& target) {
  return send_and_read(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The Windows form of a path of the Linux file system.
std::string wine_path(std::string unix_path) {
  for (char& c : unix_path) c = c == '/' ? '\\' : c;
  return "Z:" + unix_path;
}

// A Linux curl asking the service for its log; gives curl's exit code and what it received. Wine
// starts Linux programs but cannot wait for them, so the shell leaves the result in a file.
std::pair<int, std::string> linux_curl(std::uint16_t port, int n) {
  // Wine process IDs repeat from run to run and between prefixes: the tick count keeps the result
  // of an earlier run's curl from passing for this one's.
  const std::string base = "/tmp/corvane-owner-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + "-" + std::to_string(n);
  const std::string script =
      "curl -s -o " + base + ".out --max-time 30 http://127.0.0.1:" + std::to_string(port) +
      "/logs; echo $? > " + base + ".tmp; mv " + base + ".tmp " + base + ".code";
  std::wstring command = L"/bin/sh -c \"" + to_wide(script) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return {-1, "could not start /bin/sh"};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::string code_path = wine_path(base + ".code");
  const std::string out_path = wine_path(base + ".out");
  for (int i = 0; i < 600; ++i) {
    int code = -1;
    if (std::ifstream code_file(code_path); code_file >> code) {
      std::stringstream out;
      if (std::ifstream out_file(out_path, std::ios::binary); out_file) out << out_file.rdbuf();
      DeleteFileA(code_path.c_str());
      DeleteFileA(out_path.c_str());
      return {code, out.str()};
    }
    Sleep(100);
  }
  return {-1, "curl gave no result"};
}

// Points the registered service at another owner account and restarts it.
::testing::AssertionResult restart_for_owner(const std::wstring& owner_sid) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return ::testing::AssertionFailure() << "OpenSCManagerW " << GetLastError();
  SC_HANDLE service =
      OpenServiceW(manager, kServiceName,
                   SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  CloseServiceHandle(manager);
  if (!service) return ::testing::AssertionFailure() << "OpenServiceW " << GetLastError();
  auto wait_for = [&](DWORD state) {
    SERVICE_STATUS status{};
    for (int i = 0; i < 600; ++i) {
      if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
      Sleep(100);
    }
    return false;
  };
  std::wstring command = L"\"" + helper_exe_path() + L"\" --owner-sid " + owner_sid;
  SERVICE_STATUS status{};
  const bool ok =
      ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) &&
      ControlService(service, SERVICE_CONTROL_STOP, &status) && wait_for(SERVICE_STOPPED) &&
      StartServiceW(service, 0, nullptr) && wait_for(SERVICE_RUNNING);
  const DWORD error = GetLastError();
  CloseServiceHandle(service);
  if (!ok) return ::testing::AssertionFailure() << "restart failed, last error " << error;
  return ::testing::AssertionSuccess();
}

class InstalledService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_helper_line(L"install --owner-pid " + std::to_wstring(GetCurrentProcessId())),
              0u);
    port_ = published_port();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { EXPECT_EQ(run_helper_line(L"uninstall"), 0u); }

  testing::Winsock winsock_;
  std::uint16_t port_ = 0;
};

TEST_F(InstalledService, ServesItsOwnerAndRefusesLinuxCurlWithOneLogLine) {
  const std::string before = get(port_, "/logs");
  EXPECT_EQ(before.rfind("HTTP/1.1 200", 0), 0u) << before;
  EXPECT_EQ(count_of(before, kRefusalLine), 0u) << before;

  for (int n = 0; n < 3; ++n) {
    const auto [code, received] = linux_curl(port_, n);
    // 52: the server closed without a reply; 56: the connection ended while receiving.
    EXPECT_TRUE(code == 52 || code == 56) << "curl exit " << code;
    EXPECT_EQ(received, "");
  }

  const std::string logs = get(port_, "/logs");
  EXPECT_EQ(logs.rfind("HTTP/1.1 200", 0), 0u) << logs;
  EXPECT_EQ(count_of(logs, kRefusalLine), 1u) << logs;
}

TEST_F(InstalledService, ServiceOfAnotherAccountClosesWithoutAByte) {
  ASSERT_TRUE(restart_for_owner(L"S-1-5-18"));
  const std::uint16_t port = published_port();
  ASSERT_NE(port, 0);
  const std::string requests[] = {"", "GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                  "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"};
  for (const std::string& request : requests)
    EXPECT_EQ(send_and_read(port, request), "") << request;
}

}  // namespace
}  // namespace corvane
