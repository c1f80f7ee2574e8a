// The loopback API of the installed service, as the host application meets it: helper.exe and the
// core it accepts copied into a folder of their own (with a non-ASCII name), installed once as
// "CorvaneHelperService" for this (owner) process, and asked over HTTP/1.1 and HTTP/2.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
// clang-format off
#include <psapi.h>  // after windows.h, whose types it uses
// clang-format on

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "common/os_error.h"
#include "common/text.h"
#include "h2_raw_client.h"
#include "h2_test_client.h"
#include "installed_service.h"
#include "service/hub/core_executable.h"
#include "service/peer/http_server.h"
#include "serving_test_support.h"

namespace corvane {
namespace {

using testing::kRefusalLine;
using testing::published_port;
using testing::run_command_line;
using testing::service_peak_working_set;
using testing::windows_path;

enum class Protocol { Http1, Http2 };

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;  // 0: the connection ended before a reply
  Fields headers;  // names in lower case
  std::string body;
  bool closed_after = false;  // HTTP/1.1: the server ended the connection after the reply
};

std::optional<std::string> field(const Reply& reply, const std::string& name) {
  for (const auto& [n, v] : reply.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs `command_line` and waits (generously) for its exit code.
DWORD run(std::wstring command_line) { return run_command_line(std::move(command_line), 180000); }

// A connection to the service, or INVALID_SOCKET.
SOCKET connect_to(std::uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD timeout_ms = 60000;  // generous: the machine is shared
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
  }
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool send_all(SOCKET s, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const int n = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string http1_head(const std::string& method, const std::string& target, const Fields& extra) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [n, v] : extra) {
    request += n + ": " + v + "\r\n";
    host = host || lower(n) == "host";
  }
  if (!host) request += "Host: 127.0.0.1\r\n";
  return request + "\r\n";
}

// The reply that comes on `s`, and for one that announces the end, whether the connection then
// ends cleanly (a reset is no clean end).
Reply read_http1_reply(SOCKET s) {
  Reply reply;
  std::string received;
  char buffer[8192];
  auto receive = [&] {
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    return n;
  };
  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (receive() <= 0) return reply;
  }
  reply.status = std::stoi(received.substr(9, 3));
  std::size_t length = 0;
  for (std::size_t at = received.find("\r\n") + 2; at < head_end + 2;) {
    const std::size_t line_end = received.find("\r\n", at);
    const std::string line = received.substr(at, line_end - at);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(lower(line.substr(0, colon)), value);
    if (reply.headers.back().first == "content-length") length = std::stoul(value);
    at = line_end + 2;
  }
  while (received.size() < head_end + 4 + length && receive() > 0) {
  }
  reply.body = received.substr(head_end + 4, length);
  // Only a reply that announces the end is waited on for it; the others would block until the
  // server's idle limit.
  if (auto connection = field(reply, "connection"); connection && lower(*connection) == "close") {
    reply.closed_after = received.size() == head_end + 4 + length && receive() == 0;
  }
  return reply;
}

// One HTTP/1.1 request on a fresh connection that the client leaves open: whether it ends after
// the reply is the server's choice.
Reply http1(std::uint16_t port, const std::string& method, const std::string& target,
            const Fields& extra) {
  const SOCKET s = connect_to(port);
  if (s == INVALID_SOCKET) return {};
  Reply reply;
  if (send_all(s, http1_head(method, target, extra))) reply = read_http1_reply(s);
  closesocket(s);
  return reply;
}

Reply http2(std::uint16_t port, const std::string& method, const std::string& target,
            const Fields& extra, const std::string& body) {
  Reply reply;
  testing::H2TestClient client(port);
  if (!client.connected()) return reply;
  const std::int32_t id = client.request(method, target, extra, body);
  if (id <= 0 || !client.run_until_closed({id})) return reply;
  const auto& response = client.response(id);
  reply.status = response.status;
  for (const auto& [n, v] : response.headers) {
    if (!n.empty() && n[0] != ':') reply.headers.emplace_back(n, v);
  }
  reply.body = response.body;
  return reply;
}

// One request on a connection of its own.
Reply exchange(Protocol protocol, std::uint16_t port, const std::string& method,
               const std::string& target, const Fields& extra = {},
               const std::string& h2_body = {}) {
  return protocol == Protocol::Http1 ? http1(port, method, target, extra)
                                     : http2(port, method, target, extra, h2_body);
}

std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kJson[] = "application/json";
constexpr char kForbidden[] =
    R"({"code":"invalidRequest","message":"browser origins and non-local hosts are not allowed"})";

struct Case {
  std::string name;
  bool core_missing;  // "CorvaneCore.exe" is moved away for this request
  std::string method, target;
  Fields headers;
  std::string h2_body;  // an HTTP/1.1 body declared too long is never sent: it is not to be read
  int status;
  std::string content_type, body;
  bool protocol_header;
  bool closes;  // "connection: close" over HTTP/1.1, and the connection ends; nothing over HTTP/2
  std::optional<std::string> log_line;
};

// helper.exe and the core file beside it in a fresh folder, installed for this process.
class ApiService : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::wstring(temp) + L"corvane-api-\u00fc\u03a9-" +
              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    helper_ = folder_ + L"\\helper.exe";
    core_ = folder_ + L"\\CorvaneCore.exe";
    ASSERT_TRUE(CopyFileW(windows_path(CORVANE_HELPER_EXE).c_str(), helper_.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(windows_path(CORVANE_ACCEPTED_CORE).c_str(), core_.c_str(), FALSE));
    run(L"\"" + helper_ + L"\" uninstall");  // whatever an earlier run left behind
    installed_ = run(L"\"" + helper_ + L"\" install --owner-pid " +
                     std::to_wstring(GetCurrentProcessId())) == 0;
    ASSERT_TRUE(installed_);
    for (int i = 0; i < 1200 && port_ == 0; ++i) {
      port_ = published_port();
      if (port_ == 0) Sleep(50);
    }
    ASSERT_NE(port_, 0) << "no port published";
  }

  void TearDown() override {
    if (installed_) {
      EXPECT_EQ(run(L"\"" + helper_ + L"\" uninstall"), 0u);
    }
    for (int i = 0; i < 50; ++i) {
      DeleteFileW(helper_.c_str());
      DeleteFileW(core_.c_str());
      if (RemoveDirectoryW(folder_.c_str())) break;
      Sleep(100);
    }
  }

  // Each case of the table over `protocol`, then the log: the lines those requests wrote follow
  // the lines it held before, oldest first.
  void check_cases(Protocol protocol) {
    const std::string digest(expected_core_sha256());
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, digest);
    const std::string ping = "/ping?coreSha256=" + digest;
    const std::string missing = os_error_text(ERROR_FILE_NOT_FOUND);
    const Fields too_long = {{"content-type", "application/json"}, {"content-length", "4097"}};

    // clang-format off
    const Case cases[] = {
        {"matching digest", false, "GET", ping, {}, "",
         200, kText, to_utf8(helper_), true, false, std::nullopt},
        {"digest in capitals", false, "GET", "/ping?coreSha256=" + upper, {}, "",
         409, kJson, R"({"code":"coreSha256Mismatch","message":"Core SHA256 mismatch"})",
         true, false, "Helper ping rejected a Core SHA256 mismatch"},
        {"core file missing", true, "GET", ping, {}, "",
         409, kText, missing, true, false, "Helper ping failed: " + missing},
        {"origin header", false, "GET", ping, {{"origin", "http://localhost"}}, "",
         403, kJson, kForbidden, false, true, std::nullopt},
        {"host of another machine", false, "GET", ping, {{"host", "example.com"}}, "",
         403, kJson, kForbidden, false, true, std::nullopt},
        {"host with a final dot", false, "GET", ping, {{"host", "localhost."}}, "",
         403, kJson, kForbidden, false, true, std::nullopt},
        {"host as an IPv6 literal", false, "GET", ping, {{"host", "[::1]"}}, "",
         403, kJson, kForbidden, false, true, std::nullopt},
        {"declared length above 4096", false, "POST", "/start", too_long, std::string(4097, ' '),
         413, kJson, R"({"code":"invalidRequest","message":"request body exceeds 4096 bytes"})",
         false, true, std::nullopt},
        {"declared length of 2000000", false, "POST", "/start",
         {{"content-type", "application/json"}, {"content-length", "2000000"}},
         std::string(2000000, ' '),
         413, kJson, R"({"code":"invalidRequest","message":"request body exceeds 4096 bytes"})",
         false, true, std::nullopt},
    };
    // clang-format on

    const Reply before = exchange(protocol, port_, "GET", "/logs");
    ASSERT_EQ(before.status, 200);
    std::vector<std::string> expected_log = log_lines(before.body);

    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::wstring away = core_ + L".away";
      if (c.core_missing) {
        ASSERT_TRUE(MoveFileW(core_.c_str(), away.c_str()));
      }
      const Reply reply = exchange(protocol, port_, c.method, c.target, c.headers, c.h2_body);
      if (c.core_missing) {
        ASSERT_TRUE(MoveFileW(away.c_str(), core_.c_str()));
      }

      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(field(reply, "content-type"), c.content_type);
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(field(reply, "x-corvane-helper-protocol"),
                c.protocol_header ? std::optional<std::string>("8") : std::nullopt);
      if (protocol == Protocol::Http1 && c.closes) {
        EXPECT_EQ(field(reply, "connection"), "close");
        EXPECT_TRUE(reply.closed_after);
      } else {
        EXPECT_EQ(field(reply, "connection"), std::nullopt);
      }
      if (c.log_line) expected_log.push_back(*c.log_line);
    }

    const Reply logs = exchange(protocol, port_, "GET", "/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(field(logs, "content-type"), kText);
    EXPECT_EQ(field(logs, "cache-control"), "no-store");
    EXPECT_EQ(field(logs, "x-corvane-helper-protocol"), std::nullopt);
    const std::vector<std::string> lines = log_lines(logs.body);
    EXPECT_EQ(lines, expected_log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kRefusalLine), 0);
  }

  std::wstring folder_, helper_, core_;
  bool installed_ = false;
  std::uint16_t port_ = 0;
};

// One install serves both protocols.
TEST_F(ApiService, AnswersEachRequestAndLogsItsLinesInOrderOverBothProtocols) {
  for (const Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    SCOPED_TRACE(protocol == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2");
    check_cases(protocol);
  }
}

// A client whose declared body is still on its way when the refusal comes: it sends the body after
// the first byte of the refusal has arrived, then reads the whole refusal and a clean end, not a
// reset (on Windows a reset throws away what the client has received and not yet read).
TEST_F(ApiService, AClientStillSendingItsBodyReadsTheRefusalAndACleanEnd) {
  const SOCKET s = connect_to(port_);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_TRUE(send_all(
      s, http1_head("POST", "/start",
                    {{"content-type", "application/json"}, {"content-length", "2000000"}})));
  char first;
  ASSERT_EQ(recv(s, &first, 1, MSG_PEEK), 1);
  EXPECT_TRUE(send_all(s, std::string(2000000, ' ')));  // the service still takes it
  const Reply reply = read_http1_reply(s);
  closesocket(s);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, R"({"code":"invalidRequest","message":"request body exceeds 4096 bytes"})");
  EXPECT_TRUE(reply.closed_after);
}

// Start requests on many connections at once, each with a header list of 15 MiB (31 KB on the
// wire; in memory its fields take 16 MB) and a body that never comes: the service holds four of
// them and refuses the others 431, and its memory stays within a little more than what it holds.
TEST_F(ApiService, HoldsTheHttp2HeaderListsOfAllConnectionsWithinOneBudget) {
  const std::string ping = "/ping?coreSha256=" + std::string(expected_core_sha256());
  std::string start = testing::flooded_request_block("/start", 4000, 3900, "POST");
  testing::hpack_literal(start, "content-type", "application/json");
  testing::hpack_literal(start, "content-length", "100");
  const std::optional<std::size_t> before = service_peak_working_set();
  std::vector<std::unique_ptr<testing::H2RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    auto& client = *clients.emplace_back(std::make_unique<testing::H2RawClient>(port_));
    ASSERT_TRUE(client.send_request(1, start, true));
    // Its reply follows whatever the service answers to the start request.
    ASSERT_TRUE(client.send_request(3, testing::request_block(ping)));
    ASSERT_TRUE(client.run_until_closed(3));
    EXPECT_EQ(client.stream(3).status, 200);
    EXPECT_EQ(client.stream(1).closed, i >= 4);
    if (i >= 4) {
      EXPECT_EQ(client.stream(1).status, 431);
    }
  }
  const std::optional<std::size_t> after = service_peak_working_set();
  ASSERT_TRUE(before && after);
  EXPECT_LT(*after - *before, std::size_t{128} << 20);
}

// A ping whose header list (148 KB of fields, well within the announced 16 MiB) comes in HEADERS
// and 9 CONTINUATION frames is answered; a header block in more frames than a list within the
// limit needs ends its connection with a GOAWAY that says why, and then a clean end.
TEST_F(ApiService, AnswersAnHttp2HeaderListInManyFramesAndSaysWhyItEndsAConnection) {
  const std::string ping =
      testing::request_block("/ping?coreSha256=" + std::string(expected_core_sha256()));
  std::string kilobyte_fields = ping;
  for (int i = 0; i < 146; ++i) {
    testing::hpack_literal(kilobyte_fields, "x-field-" + std::to_string(i), std::string(1000, 'k'));
  }
  {
    testing::H2RawClient client(port_);
    ASSERT_TRUE(client.send_request(1, kilobyte_fields));
    ASSERT_TRUE(client.run_until_closed(1));
    EXPECT_EQ(client.stream(1).status, 200);
    EXPECT_FALSE(client.goaway_received());
  }
  std::string two_kilobytes = ping;
  testing::hpack_literal(two_kilobytes, "x-field", std::string(2000, 't'));
  testing::H2RawClient client(port_);
  ASSERT_TRUE(client.send(testing::H2RawClient::request_frames(1, two_kilobytes, false, 1)));
  ASSERT_TRUE(client.run_until([&] { return client.goaway_received(); }));
  EXPECT_EQ(client.goaway_error(), NGHTTP2_ENHANCE_YOUR_CALM);
  client.shutdown_send();
  EXPECT_FALSE(client.run_until([] { return false; }));
  EXPECT_TRUE(client.ended_cleanly());
}

// A ping from a page (with an Origin) whose stream is reset in the same write as its headers is
// not answered without its fields: it writes no log line.
TEST_F(ApiService, DoesNotRunAnHttp2RequestResetWithItsHeaders) {
  std::string upper(expected_core_sha256());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string from_a_page = testing::request_block("/ping?coreSha256=" + upper);
  testing::hpack_literal(from_a_page, "origin", "http://localhost");
  const Reply before = exchange(Protocol::Http2, port_, "GET", "/logs");
  ASSERT_EQ(before.status, 200);
  testing::H2RawClient client(port_);
  ASSERT_TRUE(client.send(testing::H2RawClient::request_frames(1, from_a_page) +
                          testing::H2RawClient::reset_frame(1)));
  ASSERT_TRUE(client.send_request(3, from_a_page));
  ASSERT_TRUE(client.run_until_closed(3));
  EXPECT_EQ(client.stream(3).status, 403);
  const Reply logs = exchange(Protocol::Http2, port_, "GET", "/logs");
  EXPECT_EQ(logs.body, before.body);
}

// With every place taken by connections whose clients have sent nothing (a pool that keeps its
// connections, a tool that hangs with its sockets open), the desktop app still gets its ping: the
// connection that has waited longest is ended to make room, and the others stay.
TEST_F(ApiService, APingIsAnsweredWhileIdleConnectionsTakeEveryPlace) {
  std::vector<SOCKET> holders;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    const SOCKET s = holders.emplace_back(connect_to(port_));
    ASSERT_NE(s, INVALID_SOCKET) << i;
  }
  const SOCKET waiting = connect_to(port_);
  ASSERT_NE(waiting, INVALID_SOCKET);
  ASSERT_TRUE(send_all(
      waiting, http1_head("GET", "/ping?coreSha256=" + std::string(expected_core_sha256()), {})));
  const Reply reply = read_http1_reply(waiting);
  closesocket(waiting);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, to_utf8(helper_));
  // The first one is gone; the last one is still served.
  char byte;
  EXPECT_LE(recv(holders.front(), &byte, 1, 0), 0);
  ASSERT_TRUE(send_all(holders.back(), http1_head("GET", "/nowhere", {})));
  EXPECT_EQ(read_http1_reply(holders.back()).status, 404);
  for (const SOCKET s : holders) closesocket(s);
}

}  // namespace
}  // namespace corvane
