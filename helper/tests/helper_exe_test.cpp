// The helper's command line as a user meets it: helper.exe run with wrong or service-only
// arguments, its standard error and exit code checked byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "helper_run.h"

namespace corvane {
namespace {

using testing::run_helper;

TEST(HelperExe, WrongCommandLinesPrintOneErrorLineAndExitOne) {
  struct Case {
    std::vector<std::wstring> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "Error: the helper service was registered without an owner; reinstall it\n"},
      {{L"start"}, "Error: unknown helper command: start\n"},
      {{L"Install", L"--owner-pid", L"12"}, "Error: unknown helper command: Install\n"},
      {{L"install"}, "Error: install takes exactly --owner-pid <pid>\n"},
      {{L"install", L"--owner-pid"}, "Error: install takes exactly --owner-pid <pid>\n"},
      {{L"install", L"--owner-sid", L"5"}, "Error: install takes exactly --owner-pid <pid>\n"},
      {{L"install", L"--owner-pid", L"5", L"x"},
       "Error: install takes exactly --owner-pid <pid>\n"},
      {{L"install", L"--owner-pid=5"}, "Error: install takes exactly --owner-pid <pid>\n"},
      {{L"install", L"--owner-pid", L""}, "Error: --owner-pid is not a process ID\n"},
      {{L"install", L"--owner-pid", L"0"}, "Error: --owner-pid is not a process ID\n"},
      {{L"install", L"--owner-pid", L"4294967296"}, "Error: --owner-pid is not a process ID\n"},
      {{L"uninstall", L"now"}, "Error: unknown helper command: uninstall\n"},
      {{L"--owner-sid"}, "Error: unknown helper command: --owner-sid\n"},
      {{L"--owner-sid", L"S-1-5-"}, "Error: --owner-sid is not a SID\n"},
      {{L"--owner-sid", L"s-1-5-18"}, "Error: --owner-sid is not a SID\n"},
  };
  for (const auto& c : cases) {
    const auto run = run_helper(c.args);
    EXPECT_EQ(run.exit_code, 1u) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// Whether the service manager is launching a service: it has then opened that service's control
// pipe and waits for the new process to connect to it.
bool a_service_is_starting() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (manager == nullptr) return false;
  std::vector<BYTE> buffer(64 * 1024);
  DWORD needed = 0;
  DWORD count = 0;
  DWORD resume = 0;
  bool starting = false;
  BOOL done = FALSE;
  do {
    done = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_STATE_ALL,
                                 buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count,
                                 &resume, nullptr);
    if (!done && GetLastError() != ERROR_MORE_DATA) break;
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (services[i].ServiceStatusProcess.dwCurrentState == SERVICE_START_PENDING) starting = true;
    }
  } while (!done);
  CloseServiceHandle(manager);
  return starting;
}

// The number the service manager gave the control pipe of the service process it launched last.
DWORD last_service_launch() {
  DWORD number = 0;
  DWORD size = sizeof number;
  RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ServiceCurrent", nullptr,
               RRF_RT_REG_DWORD, nullptr, &number, &size);
  return number;
}

TEST(HelperExe, ServiceFormFromAConsoleFailsInTheDispatcher) {
  // Wine's dispatcher connects to the control pipe of the service being launched last, whoever
  // calls it: a console process that calls it while a service is being launched (Wine's own as the
  // suite begins, or one that a program beside this test needs) takes that service's place, runs as
  // that service and ends with 0 and no output. Windows refuses any process it did not start. Here
  // the run waits for the service manager to settle first, and is repeated when it ended with 0
  // and a service was launched while it ran.
  testing::HelperRun run;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const DWORD launched = last_service_launch();
    for (int i = 0; i < 300 && a_service_is_starting(); ++i) Sleep(100);
    run = run_helper({L"--owner-sid", L"S-1-5-21-1-2-3-1001"});
    if (run.exit_code != 0 || last_service_launch() == launched) break;
  }
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.out, "");
  // The dispatcher's own code differs (1063 on Windows, 0 under Wine); the shape does not.
  const std::string head = "Error: IO error in winapi call\n\nCaused by:\n    ";
  ASSERT_EQ(run.err.substr(0, head.size()), head) << run.err;
  EXPECT_NE(run.err.find(" (os error "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "bare line feeds only";
  EXPECT_EQ(run.err.find('\n', head.size()), run.err.size() - 1) << run.err;
}

// A console of the test's own, shared with the helpers it starts, in code page `code_page` and
// with a screen buffer of `columns` x `rows`; the test's own console comes back afterwards.
class TestConsole {
 public:
  TestConsole(UINT code_page, SHORT columns, SHORT rows)
      : saved_out_(GetStdHandle(STD_OUTPUT_HANDLE)), saved_err_(GetStdHandle(STD_ERROR_HANDLE)) {
    FreeConsole();
    if (!AllocConsole() || !SetConsoleOutputCP(code_page)) return;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (screen_ != INVALID_HANDLE_VALUE && !SetConsoleScreenBufferSize(screen_, {columns, rows})) {
      CloseHandle(screen_);
      screen_ = INVALID_HANDLE_VALUE;
    }
  }
  ~TestConsole() {
    if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
    FreeConsole();
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
    SetStdHandle(STD_ERROR_HANDLE, saved_err_);
  }
  bool ready() const { return screen_ != INVALID_HANDLE_VALUE; }

  // Runs the helper with `arguments` on this console and gives its exit code.
  DWORD run_helper(const std::wstring& arguments) {
    return testing::run_command_line(
        quote_launch_argument(testing::helper_exe_path()) + L" " + arguments, 120000, screen_);
  }
  // The first `count` characters of the screen, read from its top left corner.
  std::wstring shown(std::size_t count) const {
    std::wstring text(count, L'?');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(screen_, text.data(), static_cast<DWORD>(count), COORD{0, 0}, &got);
    text.resize(got);
    return text;
  }
  COORD cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    return info.dwCursorPosition;
  }

 private:
  HANDLE saved_out_;
  HANDLE saved_err_;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
};

TEST(HelperExe, ErrorOnAConsoleShowsItsCharactersInAnyCodePage) {
  // A code page whose reading of the UTF-8 bytes of "è" is two other characters and which has no
  // "ł" at all.
  TestConsole console(850, 80, 25);
  ASSERT_TRUE(console.ready()) << GetLastError();
  const DWORD exit_code = console.run_helper(L"Acc\u00e8s-\u0142");
  const std::wstring expected = L"Error: unknown helper command: Acc\u00e8s-\u0142";
  const std::wstring shown = console.shown(expected.size() + 8);
  const COORD cursor = console.cursor();

  EXPECT_EQ(exit_code, 1u);
  EXPECT_EQ(shown, expected + std::wstring(8, L' ')) << to_utf8(shown);
  // The line ends with one line feed: the cursor waits at the start of the next row.
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, 1);
}

TEST(HelperExe, ALongErrorOnAConsoleIsShownWhole) {
  constexpr SHORT kColumns = 200;
  TestConsole console(CP_UTF8, kColumns, 200);
  ASSERT_TRUE(console.ready()) << GetLastError();
  // Near the longest command line Windows starts a program with.
  const std::wstring argument(32000, L'y');
  const DWORD exit_code = console.run_helper(argument);
  const std::wstring expected = L"Error: unknown helper command: " + argument;
  const std::wstring shown = console.shown(expected.size() + 8);
  const COORD cursor = console.cursor();

  EXPECT_EQ(exit_code, 1u);
  EXPECT_TRUE(shown == expected + std::wstring(8, L' '))
      << shown.find_first_not_of(expected) << " of " << expected.size() << " characters shown";
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, static_cast<SHORT>(expected.size() / kColumns + 1));
}

}  // namespace
}  // namespace corvane
