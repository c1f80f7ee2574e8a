// The pieces of core supervision, in process: request forms, exit texts, line splitting, digest
// and file sharing, the launch contract with the stand-in core, the job and termination.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "common/text.h"
#include "core_test_support.h"
#include "service/hub/core_executable.h"
#include "service/hub/core_launch.h"
#include "service/hub/core_output_lines.h"
#include "service/hub/core_request_checks.h"
#include "service/hub/core_verification.h"
#include "service/hub/managed_core.h"

namespace corvane {
namespace {

// A pipe address must be the exact lowercase prefix followed by exactly 32 lowercase hex digits,
// and a session ID is those 32 digits alone. Upper case in the prefix or the digits, one character
// too few or too many, or any non-hex character fails.
TEST(CoreRequestForms, AddressesAndSessionIds) {
  const std::string hex(32, 'a');
  const std::string prefix = "\\\\.\\pipe\\CorvaneCore_";
  struct Case {
    std::string address;
    bool ok;
  };
  const Case addresses[] = {
      {prefix + "0123456789abcdef0123456789abcdef", true},
      {prefix + hex, true},
      {prefix + std::string(31, 'a'), false},                // 52 bytes
      {prefix + std::string(33, 'a'), false},                // 54 bytes
      {prefix + "0123456789ABCDEF0123456789abcdef", false},  // upper case
      {"\\\\.\\PIPE\\CorvaneCore_" + hex, false},            // prefix case
      {"\\\\.\\pipe\\corvanecore_" + hex, false},
      {prefix + std::string(31, 'a') + "g", false},
      {"", false},
      {prefix, false},
  };
  for (const auto& c : addresses) EXPECT_EQ(is_core_pipe_address(c.address), c.ok) << c.address;

  const Case sessions[] = {
      {hex, true},
      {"0123456789abcdef0123456789abcdef", true},
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {std::string(31, 'a') + "A", false},
      {std::string(31, 'a') + "-", false},
      {"", false},
  };
  for (const auto& c : sessions) EXPECT_EQ(is_core_session_id(c.address), c.ok) << c.address;
}

// Codes up to 0x7fffffff print in decimal. With bit 31 set they print as 0x plus lowercase hex, so
// 3221225477 gives 0xc0000005.
TEST(CoreExitStatus, DecimalOrHexWithBit31) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {0x7fffffff, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {3221225477u, "exit code: 0xc0000005"},
      {0xffffffff, "exit code: 0xffffffff"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(core_exit_status_text(code), text);
}

// Feeds `chunks` as successive reads (then the end of output) and collects the lines.
struct Captured {
  std::vector<std::string> lines;
  CoreCaptureEnd end;
};
// Each chunk is served across as many reads as the buffer needs, with next and offset kept between
// calls. After the last chunk, a read returns zero bytes and the fail_after flag, which turns the
// end of output into a read failure.
Captured capture(const std::vector<std::string>& chunks, bool fail_after = false) {
  CoreOutputBuffer buffer;
  std::size_t next = 0;
  std::size_t offset = 0;
  Captured out;
  out.end = copy_core_output_lines(
      buffer,
      [&](std::span<char> into) -> CoreOutputRead {
        if (next == chunks.size()) return {0, fail_after};
        const std::string& chunk = chunks[next];
        const std::size_t n = std::min(into.size(), chunk.size() - offset);
        std::copy_n(chunk.data() + offset, n, into.data());
        offset += n;
        // Moving to the next chunk only when the current one is used up lets a chunk larger than
        // the buffer span several reads.
        if (offset == chunk.size()) ++next, offset = 0;
        return {n, false};
      },
      [&](std::string line) { out.lines.push_back(std::move(line)); });
  return out;
}

// Lines end only at LF, and a single CR right before the LF is removed while any other CR stays.
// Text after the last LF still forms a line. The first invalid UTF-8 stops the capture, dropping
// its line and everything after it. A character split across two reads is still accepted.
TEST(CoreOutputLines, SplitsAtLineFeeds) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
    CoreCaptureEnd end;
  };
  const std::string big(100000, 'b');
  const Case cases[] = {
      {"crlf", {"x\r\ny\n"}, {"x", "y"}, CoreCaptureEnd::OutputEnded},
      {"inner cr", {"x\ry\n"}, {"x\ry"}, CoreCaptureEnd::OutputEnded},
      {"double cr", {"x\r\r\n"}, {"x\r"}, CoreCaptureEnd::OutputEnded},
      {"empty lines", {"a\n\n\nb\n"}, {"a", "", "", "b"}, CoreCaptureEnd::OutputEnded},
      {"no final lf", {"a\nxyz"}, {"a", "xyz"}, CoreCaptureEnd::OutputEnded},
      {"final cr stays", {"xyz\r"}, {"xyz\r"}, CoreCaptureEnd::OutputEnded},
      {"split across reads",
       {"ab", "c\r", "\nd", "e\n"},
       {"abc", "de"},
       CoreCaptureEnd::OutputEnded},
      {"long line whole", {big}, {big}, CoreCaptureEnd::OutputEnded},
      {"invalid utf-8 stops",
       {"ok\nb\xff"
        "d\nlater\n"},
       {"ok"},
       CoreCaptureEnd::InvalidUtf8},
      {"utf-8 across reads", {"\xc3", "\xa9\n"}, {"\xc3\xa9"}, CoreCaptureEnd::OutputEnded},
      {"nothing", {}, {}, CoreCaptureEnd::OutputEnded},
  };
  for (const auto& c : cases) {
    const Captured got = capture(c.chunks);
    EXPECT_EQ(got.lines, c.lines) << c.name;
    EXPECT_EQ(got.end, c.end) << c.name;
  }
  // A read failure drops the pending line.
  const Captured failed = capture({"done\npending"}, true);
  EXPECT_EQ(failed.lines, Lines{"done"});
  EXPECT_EQ(failed.end, CoreCaptureEnd::ReadFailed);
}

// With kCoreLineLimit-1 ASCII bytes before a two-byte character, the limit falls between that
// character's bytes. The first piece is therefore cut one byte short, and the character starts the
// next piece, whose CRLF is still removed.
TEST(CoreOutputLines, OverlongLineGoesInPiecesAtCharacterBoundaries) {
  // Two-byte characters placed so that the limit falls inside one of them.
  std::string line = std::string(kCoreLineLimit - 1, 'a') + "\xc3\xa9" + std::string(10, 'z');
  const Captured got = capture({line + "\r\nnext\n"});
  ASSERT_EQ(got.lines.size(), 3u);
  EXPECT_EQ(got.lines[0], std::string(kCoreLineLimit - 1, 'a'));
  EXPECT_EQ(got.lines[1], "\xc3\xa9" + std::string(10, 'z'));
  EXPECT_EQ(got.lines[2], "next");

  // A line of exactly the limit stays whole; a longer one without LF goes in full pieces.
  const std::string exact(kCoreLineLimit, 'e');
  EXPECT_EQ(capture({exact + "\r\n"}).lines, std::vector<std::string>{exact});
  // 2*kCoreLineLimit+5 bytes with no LF give two full pieces, then the 5-byte rest at the end of
  // output.
  const Captured pieces = capture({std::string(2 * kCoreLineLimit + 5, 'p')});
  ASSERT_EQ(pieces.lines.size(), 3u);
  EXPECT_EQ(pieces.lines[0].size(), kCoreLineLimit);
  EXPECT_EQ(pieces.lines[1].size(), kCoreLineLimit);
  EXPECT_EQ(pieces.lines[2], std::string(5, 'p'));
}

// verify_core compares the file's SHA-256 hex digest case-sensitively. On success it keeps the
// file open, so others can read it but not write, delete or rename it until the result is
// released.
TEST(CoreVerification, DigestAndFileSharing) {
  const TempDir dir;
  const std::wstring empty = dir.file(L"empty.bin");
  const std::wstring abc = dir.file(L"abc.bin");
  write_file(empty, "");
  write_file(abc, "abc");
  // Expected digests of the empty file and of "abc", in lowercase hex.
  const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

  auto verified = verify_core(abc, kAbc);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->directory, dir.path());
  // While a start holds the file, others may read it but not write, delete or rename it.
  EXPECT_TRUE(read_file(abc).has_value());
  UniqueHandle writer(CreateFileW(abc.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer.valid());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(abc.c_str()));
  EXPECT_FALSE(MoveFileW(abc.c_str(), dir.file(L"moved.bin").c_str()));
  // Assigning an error discards the verified value together with its hold on the file, so the
  // later cases and the writer below can open it.
  verified = Error("released");

  struct Case {
    std::wstring path;
    const char* expected;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {empty, kEmpty, ""},
      {abc, kAbc, ""},
      {abc, kEmpty, "Core executable SHA256 mismatch"},
      {abc, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
       "Core executable SHA256 mismatch"},
      {dir.file(L"missing.exe"), kAbc, os_error_text(2)},
  };
  for (const auto& c : cases) {
    auto got = verify_core(c.path, c.expected);
    EXPECT_EQ(got.ok() ? std::string() : got.error().message(), c.error) << to_utf8(c.path);
  }

  // A file held open for writing by someone else cannot be verified.
  UniqueHandle held(CreateFileW(abc.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  auto blocked = verify_core(abc, kAbc);
  ASSERT_FALSE(blocked.ok());
  // Error 32 is the sharing violation: the verifier's open refuses to share write access, so it
  // conflicts with the writer already holding the file.
  EXPECT_EQ(blocked.error().message(), os_error_text(32));
}

// The test core runs the script keyed by the pipe tag and writes to standard error. Its report
// records its command line, current directory, pid and whether a given handle value is valid
// there. The checks compare these against what launch_core was given.
TEST(CoreLaunch, QuotedPathAddressDirectoryAndOnlyStandardHandles) {
  const TempDir dir;
  const std::wstring core = dir.install_standin_core();
  const std::string tag = unique_hex();
  const std::string address = "\\\\.\\pipe\\CorvaneCore_" + tag;

  // An inheritable handle of ours that the core must not receive.
  const std::wstring secret = dir.file(L"secret.txt");
  write_file(secret, "x");
  // An inheritable handle reaches the child unless the launch limits inheritance to the standard
  // handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle leak(CreateFileW(secret.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(leak.valid());
  const auto leak_value = reinterpret_cast<std::uintptr_t>(leak.get());
  write_script(dir, tag,
               "probe-handle " + std::to_string(leak_value) + "\nwrite hello\\r\\n\nexit 7\n");

  auto launched = launch_core(core, dir.path(), address);
  ASSERT_TRUE(launched.ok()) << launched.error().message();
  EXPECT_EQ(launched->pid, GetProcessId(launched->process.get()));
  // Standard error arrives through the pipe read end byte for byte, CRLF included.
  EXPECT_EQ(read_all_from(launched->stderr_read.get()), "hello\r\n");
  ASSERT_EQ(WaitForSingleObject(launched->process.get(), 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(launched->process.get(), &code);
  EXPECT_EQ(code, 7u);

  const auto report = read_report(dir, tag);
  EXPECT_EQ(report.at("command_line"), core_command_line(core, address));
  EXPECT_EQ(report.at("current_directory"), to_utf8(dir.path()));
  EXPECT_EQ(report.at("pid"), std::to_string(launched->pid));
  // The leaked value is invalid in the child, so no handle besides the standard ones crossed over.
  EXPECT_EQ(report.at("handle " + std::to_string(leak_value)), "invalid");

  // The read end stays with the helper: it is not inheritable.
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(launched->stderr_read.get(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// A missing executable fails the launch with the system code 2, file not found.
TEST(CoreLaunch, MissingCoreFailsWithTheSystemError) {
  const TempDir dir;
  auto launched = launch_core(dir.file(L"CorvaneCore.exe"), dir.path(),
                              "\\\\.\\pipe\\CorvaneCore_" + unique_hex());
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().os_code(), 2);
}

// A running stand-in core recorded in a slot of our own, inside a kill-on-close job.
ManagedCore start_recorded_core(const TempDir& dir, const std::string& script) {
  const std::string tag = unique_hex();
  write_script(dir, tag, script);
  auto launched =
      launch_core(dir.install_standin_core(), dir.path(), "\\\\.\\pipe\\CorvaneCore_" + tag);
  EXPECT_TRUE(launched.ok());
  // With kill-on-close, closing the last job handle ends the core; ManagedCoreRecord depends on
  // this.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  AssignProcessToJobObject(job.get(), launched->process.get());
  return ManagedCore(std::move(launched->process), std::move(launched->main_thread), tag,
                     std::move(job));
}

// terminate_core ends the process with exit code 1 and empties the slot. The duplicated handle
// keeps the process observable after the slot's handles close, and an empty slot gives plain
// success.
TEST(TerminateCore, EndsARunningCoreWithExitCodeOne) {
  const TempDir dir;
  std::optional<ManagedCore> slot = start_recorded_core(dir, "wait\n");
  UniqueHandle watch;
  HANDLE own = nullptr;
  DuplicateHandle(GetCurrentProcess(), slot->process.get(), GetCurrentProcess(), &own, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  watch.reset(own);

  EXPECT_TRUE(terminate_core(slot).ok());
  EXPECT_FALSE(slot.has_value());
  DWORD code = 0;
  ASSERT_EQ(WaitForSingleObject(watch.get(), 0), WAIT_OBJECT_0);
  GetExitCodeProcess(watch.get(), &code);
  EXPECT_EQ(code, 1u);

  std::optional<ManagedCore> empty;
  EXPECT_TRUE(terminate_core(empty).ok());
}

// A core that already exited still counts as stopped: terminate_core succeeds and clears the slot.
TEST(TerminateCore, ACoreThatAlreadyExitedCountsAsStopped) {
  const TempDir dir;
  std::optional<ManagedCore> slot = start_recorded_core(dir, "exit 3\n");
  ASSERT_EQ(WaitForSingleObject(slot->process.get(), 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(terminate_core(slot).ok());
  EXPECT_FALSE(slot.has_value());
}

// Resetting the slot releases the job handle, and kill-on-close then ends the core that is blocked
// on "wait".
TEST(ManagedCoreRecord, ReleasingTheRecordEndsTheCoreThroughItsJob) {
  const TempDir dir;
  std::optional<ManagedCore> slot = start_recorded_core(dir, "wait\n");
  BOOL in_job = FALSE;
  ASSERT_TRUE(IsProcessInJob(slot->process.get(), nullptr, &in_job));
  EXPECT_TRUE(in_job);
  UniqueHandle watch(OpenProcess(SYNCHRONIZE, FALSE, GetProcessId(slot->process.get())));
  ASSERT_TRUE(watch.valid());
  slot.reset();
  EXPECT_EQ(WaitForSingleObject(watch.get(), 20000), WAIT_OBJECT_0);
}

// The core path is the running module's directory, with its trailing backslash, followed by
// CorvaneCore.exe.
TEST(CoreExecutablePath, BesideTheRunningProgram) {
  auto path = core_executable_path();
  ASSERT_TRUE(path.ok());
  std::wstring own(32768, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  EXPECT_EQ(*path, own.substr(0, own.find_last_of(L'\\') + 1) + L"CorvaneCore.exe");
}

}  // namespace
}  // namespace corvane
