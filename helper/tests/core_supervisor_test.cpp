// "start" and "stop" in process, against the stand-in core in a folder of the test's own: the
// replies, the launch contract, the job, the replaced and the self-ending core, and the core's
// standard-error lines in the helper log.
#include "service/hub/core_supervisor.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "common/text.h"
#include "core_output_check.h"
#include "core_test_support.h"
#include "service/hub/core_verification.h"
#include "service/hub/log_buffer.h"

namespace corvane {
namespace {

// Reads the helper's in-process log buffer as one text.
std::string log_text() { return read_log_lines().text(); }

// Splits on LF only, keeping CRs and empty lines. Empty text gives no lines, and a final LF gives
// a trailing empty line.
std::vector<std::string> log_lines() {
  std::vector<std::string> lines;
  const std::string text = log_text();
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The digest a start must expect to accept the file at `path`; empty when it cannot be read.
std::string digest_of(const std::wstring& path) {
  // Any failure, whether opening the file or hashing it, gives an empty digest, which SetUp
  // rejects.
  auto file = open_core_file(path);
  if (!file.ok()) return {};
  auto digest = sha256_of_file(file->get());
  return digest.ok() ? *digest : std::string();
}

std::uint32_t pid_of(const HttpReply& reply) {
  const auto at = reply.body.text().find("\"pid\":");
  // The body text is copied into a std::string before stoul. A missing key gives 0.
  return at == std::string::npos ? 0 : std::stoul(std::string(reply.body.text().substr(at + 6)));
}

// A folder with the stand-in core and the digest the starts expect of it.
class CoreSupervisor : public ::testing::Test {
 protected:
  // The digest is taken from the installed copy itself, so a start against core_ passes
  // verification.
  void SetUp() override {
    core_ = dir_.install_standin_core();
    digest_ = digest_of(core_);
    ASSERT_FALSE(digest_.empty());
  }
  // Stops whichever session the last start() used. The default of 32 '0's is used when no start
  // ran.
  void TearDown() override { handle_stop(StopParams{session_}); }

  // Records the session for TearDown. The locator always returns core_ and the expected digest is
  // digest_.
  HttpReply start(const std::string& tag, const std::string& session, const std::string& script) {
    write_script(dir_, tag, script);
    session_ = session;
    return start_core(
        StartParams{address_for(tag), session}, [this]() -> Result<std::wstring> { return core_; },
        digest_);
  }

  TempDir dir_;
  std::wstring core_;
  std::string digest_;
  std::string session_ = std::string(32, '0');
};

TEST_F(CoreSupervisor, MalformedRequestsAreRefusedBeforeAnythingElse) {
  const std::string good_address = address_for(std::string(32, 'a'));
  const std::string good_session(32, 'b');
  struct Case {
    std::string address;
    std::string session;
    const char* message;
  };
  const Case cases[] = {
      {"\\\\.\\PIPE\\CorvaneCore_" + std::string(32, 'a'), good_session, "invalid Core address"},
      {good_address + "a", good_session, "invalid Core address"},
      {"x", "y", "invalid Core address"},
      {good_address, std::string(32, 'B'), "invalid Core session ID"},
      {good_address, "", "invalid Core session ID"},
  };
  for (const auto& c : cases) {
    // The locator returns an error. If validation did not come first, that error would show in the
    // reply instead of the 400.
    const HttpReply reply = start_core(
        StartParams{c.address, c.session}, []() -> Result<std::wstring> { return Error("unused"); },
        digest_);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body.text(),
              std::string("{\"code\":\"invalidRequest\",\"message\":\"") + c.message + "\"}");
  }
  // A stop with a malformed session is refused the same way as a start.
  const HttpReply stop = handle_stop(StopParams{"ABC"});
  EXPECT_EQ(stop.status, 400u);
  EXPECT_EQ(stop.body.text(),
            "{\"code\":\"invalidRequest\",\"message\":\"invalid Core session ID\"}");
}

TEST_F(CoreSupervisor, StartsConfinesLogsAndStops) {
  const std::string tag = unique_hex();
  const std::string session = unique_hex();  // unrelated to the address's suffix
  const HttpReply reply = start(tag, session, "write started " + tag + "\\n\nwait\n");
  ASSERT_EQ(reply.status, 200u) << reply.body.text();
  const std::uint32_t pid = pid_of(reply);
  EXPECT_EQ(reply.body.text(),
            "{\"sessionId\":\"" + session + "\",\"pid\":" + std::to_string(pid) + "}");
  // The content type must be the first header of the reply.
  EXPECT_EQ(reply.headers.at(0).value, "application/json");

  const auto report = wait_for_report(dir_, tag);
  // Checking for the key first gives a clear message before at() would throw.
  ASSERT_EQ(report.count("pid"), 1u) << "the core did not report its launch within 30 s";
  EXPECT_EQ(report.at("command_line"), core_command_line(core_, address_for(tag)));
  EXPECT_EQ(report.at("current_directory"), to_utf8(dir_.path()));
  EXPECT_EQ(report.at("pid"), std::to_string(pid));
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process.valid());
  BOOL in_job = FALSE;
  ASSERT_TRUE(IsProcessInJob(process.get(), nullptr, &in_job));
  EXPECT_TRUE(in_job);
  EXPECT_TRUE(eventually([&] { return log_text().find("started " + tag) != std::string::npos; }));

  const HttpReply other = handle_stop(StopParams{unique_hex()});
  EXPECT_EQ(other.status, 409u);
  EXPECT_NE(other.body.text().find("\"stopped\":false,\"reason\":\"sessionMismatch\"}"),
            std::string::npos);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_TIMEOUT);

  const HttpReply stopped = handle_stop(StopParams{session});
  EXPECT_EQ(stopped.status, 200u);
  EXPECT_EQ(stopped.body.text(), "{\"sessionId\":\"" + session + "\",\"stopped\":true}");
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  const HttpReply again = handle_stop(StopParams{session});
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body.text(),
            "{\"sessionId\":\"" + session + "\",\"stopped\":false,\"reason\":\"notRunning\"}");
  // Stopping is no exit of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // No self-exit line may appear after a stop that was asked for.
  EXPECT_EQ(log_text().find("Core exited on its own"), std::string::npos);
}

// What the core starts once it is confined is confined with it, even a child that asks to leave:
// in the job, and ended with the core.
TEST_F(CoreSupervisor, ChildrenOfAConfinedCoreAreInItsJobAndEndWithIt) {
  const std::string session = unique_hex();
  const CoreWithChildren core;
  // Started through the fixture, so TearDown stops this session if the test fails midway.
  ASSERT_EQ(start(core.tag, session, core.script()).status, 200u);
  core.answered(dir_);
  const ChildrenOfCore children(dir_, core);
  EXPECT_EQ(children.outside_a_job(), "");

  EXPECT_EQ(handle_stop(StopParams{session}).status, 200u);
  // The children get 30 s after the stop to end; the count still running must be zero.
  EXPECT_EQ(children.running_after(30000), 0) << "the children outlived the stopped core by 30 s";
}

TEST_F(CoreSupervisor, AStartReplacesTheRunningCore) {
  const std::string session = unique_hex();
  const HttpReply first = start(unique_hex(), session, "wait\n");
  ASSERT_EQ(first.status, 200u);
  UniqueHandle old(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid_of(first)));
  ASSERT_TRUE(old.valid());
  const HttpReply second = start(unique_hex(), session, "wait\n");  // the same session
  ASSERT_EQ(second.status, 200u);
  EXPECT_NE(pid_of(second), pid_of(first));
  // A zero timeout: the old core must already have ended by the time the second start returned,
  // with exit code 1.
  ASSERT_EQ(WaitForSingleObject(old.get(), 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(old.get(), &code);
  EXPECT_EQ(code, 1u);
}

TEST_F(CoreSupervisor, VerificationFailuresLeaveNoCoreRunning) {
  const std::string session = unique_hex();
  ASSERT_EQ(start(unique_hex(), session, "wait\n").status, 200u);

  // Altered: the running core is ended first, and none runs afterwards. The expected digests
  // differ from the file's own in a single place, the whole digest being what is compared.
  std::string last_digit = digest_;
  // Changes only the last character, between '0' and '1'. For example, "...a0" becomes "...a1".
  last_digit.back() = last_digit.back() == '0' ? '1' : '0';
  std::string upper_case = digest_;
  // The comparison is case sensitive, so an upper-cased digest must be refused. The assertion
  // ensures the digest holds at least one letter, since otherwise upper-casing would change
  // nothing.
  for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper_case, digest_) << "the digest holds no letter";
  // The expected digests are all zeros, one changed digit, upper case, one character short and one
  // character long.
  const std::string altered_digests[] = {std::string(64, '0'), last_digit, upper_case,
                                         digest_.substr(0, 63), digest_ + "0"};
  const std::string tag = unique_hex();
  // Each round starts from a running core. The bad start must end it, launch nothing for the tag,
  // and then a new core is started for the next round.
  for (const std::string& expected : altered_digests) {
    const HttpReply altered = start_core(
        StartParams{address_for(tag), session}, [this]() -> Result<std::wstring> { return core_; },
        expected);
    EXPECT_EQ(altered.status, 409u) << expected;
    EXPECT_EQ(altered.body.text(),
              "{\"code\":\"coreVerificationFailed\",\"message\":\"Core executable SHA256 "
              "mismatch\"}")
        << expected;
    EXPECT_NE(handle_stop(StopParams{session}).body.text().find("notRunning"), std::string::npos)
        << expected;
    EXPECT_TRUE(read_report(dir_, tag).empty()) << expected;
    ASSERT_EQ(start(unique_hex(), session, "wait\n").status, 200u);
  }

  const HttpReply missing = start_core(
      StartParams{address_for(tag), session},
      [this]() -> Result<std::wstring> { return dir_.file(L"absent.exe"); }, digest_);
  EXPECT_EQ(missing.status, 409u);
  EXPECT_EQ(missing.body.text(),
            "{\"code\":\"coreVerificationFailed\",\"message\":\"" + os_error_text(2) + "\"}");

  // The writer stays open until the end of the test.
  UniqueHandle writer(CreateFileW(core_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer.valid());
  const HttpReply shared = start(tag, session, "wait\n");
  EXPECT_EQ(shared.status, 409u);
  EXPECT_EQ(shared.body.text(),
            "{\"code\":\"coreVerificationFailed\",\"message\":\"" + os_error_text(32) + "\"}");

  // An error from the locator itself is passed through as a 409 with its message.
  const HttpReply located = start_core(
      StartParams{address_for(tag), session},
      []() -> Result<std::wstring> { return Error("helper executable has no parent directory"); },
      digest_);
  EXPECT_EQ(located.status, 409u);
  EXPECT_NE(located.body.text().find("helper executable has no parent directory"),
            std::string::npos);
}

// The verified file stays open from its digest check through its launch, shared with readers
// only: at the moment of the launch others can read it but neither write, rename nor delete it,
// so nobody can swap it between the check and the launch. The launch looks first, then launches.
TEST_F(CoreSupervisor, TheVerifiedCoreFileCanOnlyBeReadWhileItIsLaunched) {
  const std::string tag = unique_hex();
  write_script(dir_, tag, "wait\n");
  session_ = unique_hex();
  bool launched = false;
  std::string read_digest;
  DWORD write_error = 0;
  DWORD rename_error = 0;
  DWORD delete_error = 0;
  // Stands in for the launch and runs while the verified file is still open. It records whether a
  // read, a write, a rename and a delete succeed, then launches the core. A successful rename is
  // undone so the launch still finds the file, and the delete is tried last because a success
  // would remove it.
  const LaunchCore look_then_launch = [&](const std::wstring& path, const std::wstring& directory,
                                          std::string_view address) {
    launched = true;
    read_digest = digest_of(path);
    // All share flags are requested, so only the share mode of the helper's own open handle can
    // refuse this open.
    UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    write_error = writer.valid() ? 0 : GetLastError();
    writer.reset();
    const std::wstring renamed = path + L".renamed";
    rename_error = MoveFileW(path.c_str(), renamed.c_str()) ? 0 : GetLastError();
    if (rename_error == 0) MoveFileW(renamed.c_str(), path.c_str());
    delete_error = DeleteFileW(path.c_str()) ? 0 : GetLastError();
    return launch_core(path, directory, address);
  };
  const HttpReply reply = start_core(
      StartParams{address_for(tag), session_}, [this]() -> Result<std::wstring> { return core_; },
      digest_, look_then_launch);
  ASSERT_TRUE(launched);
  EXPECT_EQ(reply.status, 200u) << reply.body.text();
  // A matching digest shows that the file was still readable at launch.
  EXPECT_EQ(read_digest, digest_) << "the file could not be read";
  EXPECT_EQ(write_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(rename_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(delete_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// A file with the expected digest that is no program: the launch itself fails, and says why.
TEST_F(CoreSupervisor, ACoreFileThatIsNoProgramFailsItsLaunch) {
  const std::wstring text = dir_.file(L"text.exe");
  // The file gets a real digest, so verification passes and only the launch itself can fail.
  write_file(text, "not a program\r\n");
  const std::string digest = digest_of(text);
  ASSERT_FALSE(digest.empty());

  const std::string session = unique_hex();
  const HttpReply reply = start_core(
      StartParams{address_for(unique_hex()), session},
      [&]() -> Result<std::wstring> { return text; }, digest);
  const std::string message = os_error_text(ERROR_BAD_EXE_FORMAT);
  // A launch failure is a 500 whose body carries the OS error number in details.osError.
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body.text(),
            "{\"code\":\"processLaunchFailed\",\"message\":\"" + message +
                "\",\"details\":{\"osError\":" + std::to_string(ERROR_BAD_EXE_FORMAT) + "}}");
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // The launch failure's message also becomes the last log line.
  EXPECT_EQ(lines.back(), message);
  EXPECT_NE(handle_stop(StopParams{session}).body.text().find("notRunning"), std::string::npos);
}

TEST_F(CoreSupervisor, ACoreThatEndsByItselfIsLoggedAndReleased) {
  const std::string session = unique_hex();
  ASSERT_EQ(start(unique_hex(), session, "exit 0xC0000005\n").status, 200u);
  EXPECT_TRUE(eventually([] {
    const auto lines = log_lines();
    return !lines.empty() && lines.back() == "Core exited on its own: exit code: 0xc0000005";
  }));
  EXPECT_NE(handle_stop(StopParams{session}).body.text().find("notRunning"), std::string::npos);
}

TEST_F(CoreSupervisor, ACoreThatClosesItsOutputButRunsStaysRecorded) {
  const std::string session = unique_hex();
  const std::string tag = unique_hex();
  // The core writes a line, closes its standard error and keeps running.
  ASSERT_EQ(start(tag, session, "write before " + tag + "\\n\nclose-stderr\nwait\n").status, 200u);
  EXPECT_TRUE(eventually([&] { return log_text().find("before " + tag) != std::string::npos; }));
  const std::size_t lines = log_lines().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // past the exit watch
  // An unchanged line count means no exit line was logged after the output closed.
  EXPECT_EQ(log_lines().size(), lines);
  EXPECT_EQ(handle_stop(StopParams{session}).body.text(),
            "{\"sessionId\":\"" + session + "\",\"stopped\":true}");
}

TEST_F(CoreSupervisor, StandardErrorBecomesLogLines) {
  const std::string big(100000, 'q');
  const std::vector<CoreOutputCase> cases = {
      {"crlf", "write x\\r\\ny\\n", {"x", "y"}},
      {"inner cr", "write x\\ry\\n", {"x\ry"}},
      {"double cr", "write x\\r\\r\\n", {"x\r"}},
      {"empty lines", "write a\\n\\n\\nb\\n", {"a", "", "", "b"}},
      {"no final lf", "write xyz", {"xyz"}},
      {"final cr", "write xyz\\r", {"xyz\r"}},
      {"long line", "fill 100000 71", {big}},
      {"0xff stops", "write ok\\nb\\xffd\\nlater\\n", {"ok"}},
  };
  expect_core_output_in_log(
      cases,
      [&](const std::string& tag, const std::string& script) {
        // Each case uses a fresh session, and start() records it for TearDown.
        return start(tag, unique_hex(), script).status;
      },
      log_lines);
}

// When the helper process ends for any reason, the system closes the job and so ends the core.
// The test runs itself as that process: the child starts a core and waits to be ended.
TEST_F(CoreSupervisor, EndingTheHelperProcessEndsTheCore) {
  wchar_t child_tag[64] = {};
  // When the tag variable is set, this process is the child, the holder: it starts a core from the
  // parent's folder and waits.
  if (GetEnvironmentVariableW(L"CORVANE_CORE_HOLDER_TAG", child_tag, 64) != 0) {
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"CORVANE_CORE_HOLDER_DIR", folder, MAX_PATH);
    const std::wstring core = std::wstring(folder) + L"\\CorvaneCore.exe";
    const HttpReply reply = start_core(
        StartParams{address_for(to_utf8(child_tag)), unique_hex()},
        [&]() -> Result<std::wstring> { return core; }, digest_);
    // After a successful start the holder sleeps until it is terminated. A failed start returns at
    // once, so the parent sees no report.
    if (reply.status == 200) Sleep(INFINITE);
    return;
  }
  const std::string tag = unique_hex();
  write_script(dir_, tag, "wait\n");
  std::wstring self(32768, L'\0');
  // The buffer is then cut to the length GetModuleFileNameW reports.
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  // The filter names this exact test, so the child runs only this test.
  std::wstring command = L"\"" + self + L"\" --gtest_filter=" +
                         to_wide(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                         L"." +
                         to_wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
  SetEnvironmentVariableW(L"CORVANE_CORE_HOLDER_TAG", to_wide(tag).c_str());
  SetEnvironmentVariableW(L"CORVANE_CORE_HOLDER_DIR", dir_.path().c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A null environment makes the child inherit this process's variables, which are set just before
  // the call.
  const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info);
  // Only the tag is cleared, and the child branch depends on the tag alone, so later tests run
  // normally.
  SetEnvironmentVariableW(L"CORVANE_CORE_HOLDER_TAG", nullptr);
  ASSERT_TRUE(created);
  UniqueHandle holder(info.hProcess);
  UniqueHandle holder_thread(info.hThread);
  // A holder left behind would keep the test's output open and so the test runner waiting: it
  // goes whatever the outcome.
  struct EndHolder {
    HANDLE process;
    // Runs on every way out of the test, including a failed ASSERT. Terminating a holder that has
    // already ended does no harm.
    ~EndHolder() {
      TerminateProcess(process, 9);
      WaitForSingleObject(process, 30000);
    }
  } end_holder{holder.get()};

  const auto report = wait_for_report(dir_, tag);
  // The report comes from the core that the holder launched.
  ASSERT_EQ(report.count("pid"), 1u) << "the child started no core";
  UniqueHandle core(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(report.at("pid"))));
  ASSERT_TRUE(core.valid());
  // The core must still be running while its holder lives.
  EXPECT_EQ(WaitForSingleObject(core.get(), 500), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(holder.get(), 9));
  // Ending the holder closes its job, and the core must end within 30 s of that.
  EXPECT_EQ(WaitForSingleObject(core.get(), 30000), WAIT_OBJECT_0)
      << "the core outlived its helper process by 30 s";
}

}  // namespace
}  // namespace corvane
