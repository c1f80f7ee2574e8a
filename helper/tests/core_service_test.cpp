// Core supervision end to end: helper.exe and the stand-in core copied into a folder of their own,
// installed as the service "CorvaneHelperService" under Wine's service manager, and driven as the
// host application drives it, over HTTP/1.1 and HTTP/2 from this (owner) process.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api_test_client.h"
#include "child_process.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/windows_handles.h"
#include "core_output_check.h"
#include "core_test_support.h"
#include "installed_service.h"
#include "stalled_log_readers.h"

namespace corvane {
namespace {

using testing::api_request;
using testing::ApiReply;
using testing::Protocol;
using testing::run_command_line;
using testing::windows_path;

constexpr Protocol kProtocols[] = {Protocol::Http1, Protocol::Http2};

// Runs `command_line` and waits (generously) for its exit code.
DWORD run(std::wstring command_line) { return run_command_line(std::move(command_line), 120000); }

// Escapes only backslash and double quote, each by a preceding backslash, which is enough for the
// pipe addresses sent here. For example, the address \\.\PIPE\x becomes \\\\.\\PIPE\\x inside the
// JSON string. Control characters pass through unescaped.
std::string json_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Builds the /start body. The session is inserted without escaping, so callers pass hex ids or
// deliberately malformed ones such as "bad".
std::string start_body(const std::string& address, const std::string& session) {
  return "{\"address\":\"" + json_text(address) + "\",\"sessionId\":\"" + session + "\"}";
}

// Parses the digits that follow the first "pid": key, skipping its 6 characters; stoul stops at
// the next comma or brace. For example, {"sessionId":"ab","pid":1234} gives 1234. A body without
// the key gives 0, and stoul throws if no digits follow the key.
std::uint32_t pid_of(const ApiReply& reply) {
  const auto at = reply.body.find("\"pid\":");
  return at == std::string::npos ? 0 : std::stoul(reply.body.substr(at + 6));
}

// Splits on LF only and keeps CRs and empty lines, so log lines can be compared exactly. "a\n\nb"
// gives {"a","","b"}, and "a\n" gives {"a",""}. Empty text gives no lines at all rather than one
// empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    // A count of npos takes the rest of the text; otherwise end - start leaves the LF out.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Treats a process as ended when it can no longer be opened, as for an exited id or 0, or when its
// handle is already signaled. The zero timeout makes this a snapshot, so tests that need to wait
// wrap it in eventually.
bool process_ended(std::uint32_t pid) {
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return !process.valid() || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

// Stops the installed service through the service manager and waits (generously) until it has.
::testing::AssertionResult stop_service() {
  // Only connect rights are requested on the manager, and only stop and query rights on the
  // service, which are all the loop below needs.
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return ::testing::AssertionFailure() << "OpenSCManagerW " << GetLastError();
  ScHandle service(
      OpenServiceW(manager.get(), L"CorvaneHelperService", SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return ::testing::AssertionFailure() << "OpenServiceW " << GetLastError();
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    return ::testing::AssertionFailure() << "ControlService " << GetLastError();
  }
  // Polls 1200 times at 100 ms, which is the 120 s given in the failure message. A failed
  // QueryServiceStatus simply counts as another round of waiting.
  for (int i = 0; i < 1200; ++i) {
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED) {
      return ::testing::AssertionSuccess();
    }
    Sleep(100);
  }
  return ::testing::AssertionFailure() << "not stopped within 120 s";
}

// The helper and the stand-in core installed from a fresh folder; uninstalled at the end.
class CoreService : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_ = dir_.file(L"helper.exe");
    // FALSE lets the copy overwrite an existing file.
    ASSERT_TRUE(CopyFileW(windows_path(CORVANE_HELPER_EXE).c_str(), helper_.c_str(), FALSE));
    core_ = dir_.install_standin_core();
    // The exit code is not checked, because there may be nothing to remove.
    run(L"\"" + helper_ + L"\" uninstall");  // whatever an earlier run left behind
    ASSERT_EQ(
        run(L"\"" + helper_ + L"\" install --owner-pid " + std::to_wstring(GetCurrentProcessId())),
        0u);
    // Without a port every later request would fail, so the fixture stops here instead.
    ASSERT_TRUE(eventually([this] { return read_port(); }, 60)) << "no port published";
  }
  void TearDown() override {
    // None of this test's requests, its polls of the log included, was refused.
    const auto lines = logs();
    // kRefusalLine must match a whole line exactly; a refusal merely mentioned inside a longer
    // line is not counted.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), testing::kRefusalLine), 0);
    // Uninstall comes after the log read, because reading the log needs the running service.
    run(L"\"" + helper_ + L"\" uninstall");
  }

  // Serves as the predicate for eventually: it stores whatever port is published and succeeds once
  // that port is nonzero.
  bool read_port() {
    port_ = testing::published_port();
    return port_ != 0;
  }

  // The script is written under the tag before the request, so the core launched for
  // address_for(tag) finds its instructions. The session is chosen independently of the address.
  ApiReply start(Protocol p, const std::string& tag, const std::string& session,
                 const std::string& script) {
    write_script(dir_, tag, script);
    return api_request(p, port_, "POST", "/start", start_body(address_for(tag), session));
  }
  ApiReply stop(Protocol p, const std::string& session) {
    return api_request(p, port_, "POST", "/stop", "{\"sessionId\":\"" + session + "\"}");
  }
  // Always reads over HTTP/1.1, whichever protocol the test is exercising.
  std::vector<std::string> logs() {
    return split_lines(api_request(Protocol::Http1, port_, "GET", "/logs").body);
  }
  TempDir dir_;
  std::wstring helper_;
  std::wstring core_;
  // Stays 0 until SetUp sees a published port.
  std::uint16_t port_ = 0;
};

TEST_F(CoreService, StartsAConfinedCoreLogsItsOutputAndStopsIt) {
  for (const Protocol p : kProtocols) {
    SCOPED_TRACE(testing::protocol_name(p));
    const std::string tag = unique_hex();
    const std::string session = unique_hex();
    // The script asks the core to write the text with CR LF, and the check below expects "hello
    // <tag>" as the last log line, so the CR must not reach the log.
    const ApiReply started = start(p, tag, session, "write hello " + tag + "\\r\\n\nwait\n");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.content_type, "application/json");
    const std::uint32_t pid = pid_of(started);
    // The body must hold exactly the session and then the pid, with no other fields.
    EXPECT_EQ(started.body,
              "{\"sessionId\":\"" + session + "\",\"pid\":" + std::to_string(pid) + "}");

    // The core reports its own command line, working directory and pid, which are checked here
    // against the launch contract: the working directory must be the folder the core sits in.
    const auto report = wait_for_report(dir_, tag);
    EXPECT_EQ(report.at("command_line"), core_command_line(core_, address_for(tag)));
    EXPECT_EQ(report.at("current_directory"), to_utf8(dir_.path()));
    EXPECT_EQ(report.at("pid"), std::to_string(pid));
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(process.valid());
    BOOL in_job = FALSE;
    // Passing a null job asks whether the process belongs to any job at all.
    ASSERT_TRUE(IsProcessInJob(process.get(), nullptr, &in_job));
    EXPECT_TRUE(in_job);
    EXPECT_TRUE(eventually([&] {
      const auto lines = logs();
      return !lines.empty() && lines.back() == "hello " + tag;
    }));

    // A stop for some other session is refused with 409 and must leave the core running, which the
    // zero-timeout wait confirms.
    const ApiReply other = stop(p, unique_hex());
    EXPECT_EQ(other.status, 409);
    EXPECT_NE(other.body.find(",\"stopped\":false,\"reason\":\"sessionMismatch\"}"),
              std::string::npos);
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_TIMEOUT);

    // A start while a core runs, of the same session, ends it first.
    const std::string next_tag = unique_hex();
    const ApiReply replaced = start(p, next_tag, session, "wait\n");
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_NE(pid_of(replaced), pid);
    // The replacing start returns only once the old core has been ended. The old core must finish
    // within 20 s with exit code 1.
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 1u);

    const ApiReply stopped = stop(p, session);
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, "{\"sessionId\":\"" + session + "\",\"stopped\":true}");
    EXPECT_TRUE(process_ended(pid_of(replaced)));
    // Stopping again is not an error: it returns 200 with reason notRunning.
    const ApiReply again = stop(p, session);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body,
              "{\"sessionId\":\"" + session + "\",\"stopped\":false,\"reason\":\"notRunning\"}");
  }
}

// What the core starts once it is confined stays in its job, even a child that asks to leave, and
// ends when the core is stopped and when the service stops.
TEST_F(CoreService, ChildrenOfTheCoreEndWithItsStopAndWithTheService) {
  // The round that stops the service comes last, because nothing afterwards starts the service
  // again.
  for (const bool service_stops : {false, true}) {
    SCOPED_TRACE(service_stops ? "the service stops" : "the core is stopped");
    const std::string session = unique_hex();
    const CoreWithChildren core;
    // The core is started over HTTP/2 and stopped over HTTP/1.1, so both protocols act on the same
    // session.
    const ApiReply started = start(Protocol::Http2, core.tag, session, core.script());
    ASSERT_EQ(started.status, 200) << started.body;
    core.answered(dir_);
    const ChildrenOfCore children(dir_, core);
    // An empty answer is required from outside_a_job.
    EXPECT_EQ(children.outside_a_job(), "");

    if (service_stops) {
      ASSERT_TRUE(stop_service());
    } else {
      EXPECT_EQ(stop(Protocol::Http1, session).status, 200);
    }
    EXPECT_TRUE(process_ended(pid_of(started)));
    // The children get 30 s to end after their core; the count still running must be zero.
    EXPECT_EQ(children.running_after(30000), 0) << "the children outlived their core by 30 s";
  }
}

TEST_F(CoreService, RefusedStartsLeaveNoCoreRunning) {
  const std::string session = unique_hex();
  const std::string good = address_for(unique_hex());
  struct Malformed {
    std::string address;
    std::string session;
    const char* message;
  };
  // Each case differs from a good request in one way: an upper-case pipe prefix, an address cut to
  // 52 characters, one extra character, an upper-case hex suffix, or an upper-case session. In the
  // {"bad","bad"} case the address error is the one reported, so the address is checked before the
  // session.
  const Malformed malformed[] = {
      {"\\\\.\\PIPE\\CorvaneCore_" + std::string(32, 'a'), session, "invalid Core address"},
      {good.substr(0, 52), session, "invalid Core address"},
      {good + "0", session, "invalid Core address"},
      {address_for(std::string(32, 'A')), session, "invalid Core address"},
      {"bad", "bad", "invalid Core address"},
      {good, std::string(32, 'F'), "invalid Core session ID"},
  };
  // Every malformed case is sent over both protocols and must get a 400 with the exact error body.
  for (const Protocol p : kProtocols) {
    for (const auto& m : malformed) {
      const ApiReply reply =
          api_request(p, port_, "POST", "/start", start_body(m.address, m.session));
      EXPECT_EQ(reply.status, 400) << m.address;
      EXPECT_EQ(reply.body,
                std::string("{\"code\":\"invalidRequest\",\"message\":\"") + m.message + "\"}");
    }
  }

  // An altered core: the running one is ended first, and none runs afterwards.
  const ApiReply running = start(Protocol::Http2, unique_hex(), session, "wait\n");
  ASSERT_EQ(running.status, 200) << running.body;
  // The running core's file cannot be written, but it can be moved aside.
  const std::string original = *read_file(core_);
  ASSERT_TRUE(MoveFileW(core_.c_str(), dir_.file(L"running.exe").c_str()));
  // The altered copy sits at the original path, so its digest no longer matches what the service
  // expects.
  write_file(core_, original + "altered");
  const std::string tag = unique_hex();
  const ApiReply altered = start(Protocol::Http1, tag, session, "wait\n");
  EXPECT_EQ(altered.status, 409);
  EXPECT_EQ(
      altered.body,
      "{\"code\":\"coreVerificationFailed\",\"message\":\"Core executable SHA256 mismatch\"}");
  // The running core of the same session was ended even though the new start was refused.
  EXPECT_TRUE(process_ended(pid_of(running)));
  EXPECT_NE(stop(Protocol::Http1, session).body.find("notRunning"), std::string::npos);
  // No report for the tag shows that the altered file was never launched.
  EXPECT_TRUE(read_report(dir_, tag).empty());

  ASSERT_TRUE(DeleteFileW(core_.c_str()));
  // The tag is reused here, since none of the refused starts launched anything.
  const ApiReply missing = start(Protocol::Http1, tag, session, "wait\n");
  EXPECT_EQ(missing.status, 409);
  EXPECT_EQ(missing.body,
            "{\"code\":\"coreVerificationFailed\",\"message\":\"" + os_error_text(2) + "\"}");

  write_file(core_, original);
  // Write access with write sharing, held open while the start runs.
  UniqueHandle writer(CreateFileW(core_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer.valid());
  const ApiReply held = start(Protocol::Http2, tag, session, "wait\n");
  EXPECT_EQ(held.status, 409);
  // The refusal carries the OS error text for code 32.
  EXPECT_EQ(held.body,
            "{\"code\":\"coreVerificationFailed\",\"message\":\"" + os_error_text(32) + "\"}");
  // Once the writer is closed, the same file and tag start normally.
  writer.reset();
  EXPECT_EQ(start(Protocol::Http1, tag, session, "wait\n").status, 200);
}

TEST_F(CoreService, ACoreEndingOnItsOwnOrClosingItsOutput) {
  const std::string crashing = unique_hex();
  // The core exits by itself with the given code. The log spells the code in lower-case hex, and
  // the session is released, so a later stop reports notRunning.
  ASSERT_EQ(start(Protocol::Http1, unique_hex(), crashing, "exit 0xC0000005\n").status, 200);
  EXPECT_TRUE(eventually([&] {
    const auto lines = logs();
    return !lines.empty() && lines.back() == "Core exited on its own: exit code: 0xc0000005";
  }));
  EXPECT_NE(stop(Protocol::Http1, crashing).body.find("notRunning"), std::string::npos);

  const std::string quiet = unique_hex();
  const std::string tag = unique_hex();
  const ApiReply started =
      start(Protocol::Http2, tag, quiet, "write last " + tag + "\\n\nclose-stderr\nwait\n");
  ASSERT_EQ(started.status, 200);
  EXPECT_TRUE(eventually([&] {
    const auto lines = logs();
    return !lines.empty() && lines.back() == "last " + tag;
  }));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // well past the exit watch
  // No line was added after the output closed, in particular no exit line.
  EXPECT_EQ(logs().back(), "last " + tag);
  // The process is still alive, so the stop below ends a running core.
  EXPECT_FALSE(process_ended(pid_of(started)));
  EXPECT_EQ(stop(Protocol::Http2, quiet).body,
            "{\"sessionId\":\"" + quiet + "\",\"stopped\":true}");
}

TEST_F(CoreService, StandardErrorLinesInTheLog) {
  // Each case gives a name, the core's script and the exact log lines expected. In the 0xff case
  // the capture ends at the bad byte, so neither the partial line nor "later" is logged.
  const std::vector<CoreOutputCase> cases = {
      {"cr lf", "write x\\r\\ny\\n", {"x", "y"}},
      {"inner cr", "write x\\ry\\n", {"x\ry"}},
      {"double cr", "write x\\r\\r\\n", {"x\r"}},
      {"empty lines", "write a\\n\\n\\nb\\n", {"a", "", "", "b"}},
      {"no final lf", "write xyz", {"xyz"}},
      {"a 100000-byte line", "fill 100000 71", {std::string(100000, 'q')}},
      {"0xff stops the capture", "write ok\\nb\\xffd\\nlater\\n", {"ok"}},
  };
  expect_core_output_in_log(
      cases,
      [&](const std::string& tag, const std::string& script) {
        // Each start gets a fresh session. The status is cast to fit the callback's unsigned
        // result.
        return static_cast<unsigned>(start(Protocol::Http1, tag, unique_hex(), script).status);
      },
      [&] { return logs(); });
}

// A core that fills the log with long lines, and readers of the log that take nothing of their
// replies, over both protocols at once: the service holds about one copy of the log's lines for
// all of them, not one per reader.
TEST_F(CoreService, ReadersOfALargeLogShareOneCopyOfIt) {
  constexpr int kLines = 40;  // of 1 MiB, the longest line the log takes from the core
  constexpr int kReadersPerProtocol = 5;
  std::string script;
  // Each round writes one filled line and then a line end, giving kLines long lines in the log.
  for (int i = 0; i < kLines; ++i) script += "fill 1048576 71\nwrite \\n\n";
  script += "write filled\\n\nwait\n";
  ASSERT_EQ(start(Protocol::Http1, unique_hex(), unique_hex(), script).status, 200);
  std::size_t log_size = 0;
  // Polls the log, remembering the size of the latest read, until the final marker line has
  // arrived.
  ASSERT_TRUE(eventually(
      [&] {
        const ApiReply log = api_request(Protocol::Http1, port_, "GET", "/logs");
        log_size = log.body.size();
        return log.body.ends_with("\nfilled");
      },
      120));
  // The log must exceed kLines MiB (40 << 20 = 41943040 bytes), showing that every long line was
  // kept.
  ASSERT_GT(log_size, std::size_t{kLines} << 20);

  // The baseline is taken before any stalled reader connects.
  const std::optional<std::size_t> before = testing::service_peak_working_set();
  std::vector<std::unique_ptr<testing::StalledHttp1Reader>> connections;
  for (int i = 0; i < kReadersPerProtocol; ++i) {
    connections.push_back(std::make_unique<testing::StalledHttp1Reader>(port_));
  }
  testing::H2RawClient streams(port_);
  // Five HTTP/2 streams ask for the log with flow-control windows shut, next to the five HTTP/1.1
  // readers.
  ASSERT_TRUE(testing::ask_with_windows_shut(streams, kReadersPerProtocol));
  // Each HTTP/1.1 reader must have started receiving its reply before the peak is read again.
  for (auto& c : connections) ASSERT_TRUE(eventually([&] { return c->replying(); }));
  const std::optional<std::size_t> after = testing::service_peak_working_set();
  ASSERT_TRUE(before && after);
  // With ten readers, one copy per reader would add about ten times the log. The growth must stay
  // under twice the log's size.
  EXPECT_LT(*after - *before, 2 * log_size) << "log: " << log_size;
}

TEST_F(CoreService, UninstallEndsARunningCore) {
  const ApiReply started = start(Protocol::Http2, unique_hex(), unique_hex(), "wait\n");
  ASSERT_EQ(started.status, 200);
  // Uninstalling succeeds even while a core runs.
  EXPECT_EQ(run(L"\"" + helper_ + L"\" uninstall"), 0u);
  // Polled, because the core may end shortly after uninstall returns.
  EXPECT_TRUE(eventually([&] { return process_ended(pid_of(started)); }));
}

}  // namespace
}  // namespace corvane
