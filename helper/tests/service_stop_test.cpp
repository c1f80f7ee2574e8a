// The installed service as the host application meets it: the port it publishes while it runs,
// and its stop with connections open that wait on their clients in every way they can (idle, a
// head, preface or header block not yet complete, a body not yet come, lingering after their last
// reply), over HTTP/1.1 and HTTP/2.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <vector>

#include "helper_run.h"
#include "serving_stop_kinds.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

using boost::asio::ip::tcp;
using testing::eventually;
using testing::run_helper_line;

constexpr wchar_t kService[] = L"CorvaneHelperService";
const RuntimeKeyLocation kKey{};  // the service's own key

SERVICE_STATUS query(SC_HANDLE service) {
  SERVICE_STATUS status{};
  QueryServiceStatus(service, &status);
  return status;
}

TEST(InstalledService, PublishesItsPortAndDrainsOnStop) {
  ASSERT_EQ(run_helper_line(L"install --owner-pid " + std::to_wstring(GetCurrentProcessId())), 0u);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS | SERVICE_STOP);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(eventually([&] { return query(service).dwCurrentState == SERVICE_RUNNING; }));
  EXPECT_EQ(query(service).dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
  const auto port = testing::read_port(kKey);
  ASSERT_TRUE(port);
  ASSERT_GT(*port, 0u);
  // The key is volatile, gone with a restart of Windows: a key kept on disk cannot live under it.
  {
    HKEY child = nullptr;
    const std::wstring path = kKey.path + L"\\NonVolatileProbe";
    const LSTATUS created =
        RegCreateKeyExW(kKey.root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &child, nullptr);
    if (created == ERROR_SUCCESS) {
      RegCloseKey(child);
      RegDeleteKeyW(kKey.root, path.c_str());  // or the service could not delete its key
    }
    EXPECT_EQ(created, ERROR_CHILD_MUST_BE_VOLATILE);
  }

  // One client or more of every way to wait, each on a connection of its own; "start" is the
  // route that reads its body. The service is another process, out of reach of the server's seams,
  // so nothing waits for it to have read what they sent but what their outcome needs:
  // - Every connection has been taken: the service takes them one at a time in the order they
  //   came, and the last clients opened have had their answers. (One left in the listen backlog
  //   would be reset when the listener closes.)
  // - Each HTTP/2 client has had the answer to a PING sent behind its whole frames (a header block
  //   not yet complete behind its preface and settings): the connection speaks HTTP/2, so the stop
  //   ends it with a GOAWAY.
  // - Whatever else the service has or has not read yet changes nothing that is checked here: a
  //   connection still waiting for a head, for the rest of a preface, header block or body, or for
  //   the next request ends at once, as after a reply, with a FIN (after the GOAWAY over HTTP/2),
  //   and the bytes it has not read are read and dropped while it lingers.
  std::vector<testing::StopClient> clients;
  for (const auto& kind : testing::stop_kinds("/start", false)) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(kind.open(static_cast<std::uint16_t>(*port), clients,
                          [](const testing::Peer&) { return true; }));
  }

  const auto asked = std::chrono::steady_clock::now();
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  // Nothing is owed to any of them: each sees a clean end at once, and the stop is over within a
  // second or two (a stop that waited for a client would take the 10 s of the drain). That the
  // linger after the end reads what a client still sends, the in-process stop table checks with a
  // linger long enough for a busy machine.
  testing::expect_clean_ends(clients, false);
  ASSERT_TRUE(eventually([&] { return query(service).dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_EQ(query(service).dwWin32ExitCode, 0u);
  EXPECT_FALSE(testing::read_port(kKey));
  // The listener is closed: the system refuses new connections.
  {
    boost::asio::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(*port)}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(run_helper_line(L"uninstall"), 0u);
}

}  // namespace
}  // namespace corvane
