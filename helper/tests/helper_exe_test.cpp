// The helper's command line as a user meets it: helper.exe run with wrong or service-only
// arguments, its standard error and exit code checked byte for byte.
#include <gtest/gtest.h>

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

TEST(HelperExe, ServiceFormFromAConsoleFailsInTheDispatcher) {
  const auto run = run_helper({L"--owner-sid", L"S-1-5-21-1-2-3-1001"});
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

}  // namespace
}  // namespace corvane
