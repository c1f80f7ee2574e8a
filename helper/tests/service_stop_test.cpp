// The installed service as the host application meets it: the port it publishes while it runs,
// and its stop with connections open (a request in progress, an idle keep-alive connection and an
// HTTP/2 connection).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "h2_test_client.h"
#include "helper_run.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

namespace http = boost::beast::http;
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

struct Connection {
  explicit Connection(std::uint16_t port) : socket(io) {
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    // A reply that never comes fails the read rather than holding the test.
    DWORD timeout_ms = 60000;  // generous: the machine is shared
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  }
  void send(const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }
  http::response<http::string_body> read_reply() {
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply);
    return reply;
  }
  bool closed_by_server() { return testing::closed_by_server(socket); }
  boost::asio::io_context io;
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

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

  // A request in progress: the service has read its head and asked for its body (100 Continue),
  // which the client holds back until the stop.
  const std::string body = R"({"address":1,"x":2})";
  Connection busy(static_cast<std::uint16_t>(*port));
  busy.send(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(busy.read_reply().result_int(), 100u);
  // An idle keep-alive connection, and an HTTP/2 connection with no open stream.
  Connection idle(static_cast<std::uint16_t>(*port));
  idle.send("GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(idle.read_reply().result_int(), 200u);
  testing::H2TestClient h2(static_cast<std::uint16_t>(*port));
  const auto first = h2.request("GET", "/logs", {{"host", "127.0.0.1"}});
  ASSERT_TRUE(h2.run_until_closed({first}));
  EXPECT_EQ(h2.response(first).status, 200);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(eventually([&] { return query(service).dwCurrentState == SERVICE_STOP_PENDING; }));
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(h2.run_until_eof());
  EXPECT_TRUE(h2.goaway_received());
  EXPECT_TRUE(eventually([&] {
    boost::asio::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(*port)}, ec);
    return ec == boost::asio::error::connection_refused;
  }));
  EXPECT_EQ(query(service).dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(testing::read_port(kKey), port);  // the key stays until the drain is over

  busy.send(body);
  const auto reply = busy.read_reply();
  EXPECT_EQ(reply.result_int(), 400u);
  EXPECT_NE(reply.body().find("invalidRequest"), std::string::npos);
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(busy.closed_by_server());

  ASSERT_TRUE(eventually([&] { return query(service).dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(query(service).dwWin32ExitCode, 0u);
  EXPECT_FALSE(testing::read_port(kKey));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(run_helper_line(L"uninstall"), 0u);
}

}  // namespace
}  // namespace corvane
