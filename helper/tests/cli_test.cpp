/*
 * Table tests for the helper's command-line front end. They cover splitting a raw command line
 * into arguments, parsing those arguments into install, uninstall or run-service commands,
 * checking owner SID and PID text, and quoting the service launch line so that it splits back.
 * They also cover turning a Status into an exit code and a report. Further tests check the fixed
 * recovery actions, console writes in pieces, stopping a service against a scripted manager, and
 * the write-once owner SID. Each test compares whole results for literal inputs, so a change to
 * any rule shows up as a failing row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_text.h"
#include "cli/helper_command.h"
#include "cli/helper_main.h"
#include "cli/launch_command.h"
#include "cli/owner_sid.h"
#include "cli/recovery_actions.h"
#include "cli/service_install.h"

namespace corvane {
namespace {

using Args = std::vector<std::wstring>;

// The first token is the program name and is dropped, so an empty line or a line with only a
// program name gives no arguments. Inside that name, backslashes are literal and quotes only
// group. Later arguments follow the backslash-before-quote rule: 2n backslashes then a quote give
// n backslashes and toggle quoting, while 2n+1 give n backslashes and a literal quote. Backslashes
// not followed by a quote stay as they are.
TEST(SplitCommandLine, FollowsTheRunTimeRules) {
  struct Case {
    const wchar_t* line;
    Args expected;
  };
  // An opening quote that never closes still starts an argument. So "h \"" gives one empty string
  // and "h \"abc" gives abc, while trailing blanks after the program name give nothing.
  const Case cases[] = {
      {L"", {}},
      {L"helper.exe", {}},
      {L"helper.exe   ", {}},
      {L"\"C:\\Program Files\\helper.exe\" uninstall", {L"uninstall"}},
      // backslashes in the program name are plain characters, quotes only group
      {L"C:\\a\\\"b c\\\"\\h.exe x", {L"x"}},
      {L"h install --owner-pid 12", {L"install", L"--owner-pid", L"12"}},
      {L"h\tinstall \t --owner-pid\t12\t", {L"install", L"--owner-pid", L"12"}},
      // quotes only group
      {L"h \"install\" \"--owner-pid\" \"12\"", {L"install", L"--owner-pid", L"12"}},
      {L"h ins\"tall\"", {L"install"}},
      {L"h \"a b\" c", {L"a b", L"c"}},
      {L"h \"a\tb\"", {L"a\tb"}},
      // empty arguments count
      {L"h install --owner-pid \"\"", {L"install", L"--owner-pid", L""}},
      {L"h \"\" x", {L"", L"x"}},
      {L"h \"\"", {L""}},
      {L"h \"", {L""}},
      {L"h \"abc", {L"abc"}},
      // backslash runs before a quote
      {L"h \"a\\\\\"", {L"a\\"}},
      {L"h \"a\\\\\\\"b\"", {L"a\\\"b"}},
      {L"h a\\\\\\\\\"b c\"", {L"a\\\\b c"}},
      {L"h a\\b\\\\c\\", {L"a\\b\\\\c\\"}},
      {L"h \\\"x", {L"\"x"}},
      // a doubled quote inside quotes is one literal quote
      {L"h \"a\"\"b\" c", {L"a\"b", L"c"}},
      // the end-of-line quote rule: a quote that closes the line ends splitting
      {L"h \"abc\"", {L"abc"}},
      {L"h x \"\"", {L"x", L""}},
      // only space and tab separate
      {L"h a\nb\vc\rd", {L"a\nb\vc\rd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}

// Every rejected shape must give exactly the listed message. Command names are case-sensitive, and
// uninstall takes no extra words. The run-service form needs --owner-sid and an uppercase SID as
// two separate words with nothing after them, and any other arity echoes --owner-sid as an unknown
// command. An unknown first word is echoed in UTF-8, with a lone surrogate shown as the
// replacement character.
TEST(ParseHelperCommand, ErrorMessagesOfEveryWrongShape) {
  struct Case {
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "the helper service was registered without an owner; reinstall it"},
      {{L"install"}, "install takes exactly --owner-pid <pid>"},
      {{L"install", L"--owner-pid"}, "install takes exactly --owner-pid <pid>"},
      {{L"install", L"--owner-sid", L"5"}, "install takes exactly --owner-pid <pid>"},
      {{L"install", L"--owner-pid", L"5", L"x"}, "install takes exactly --owner-pid <pid>"},
      {{L"install", L"--owner-pid=5"}, "install takes exactly --owner-pid <pid>"},
      {{L"install", L"--owner-pid", L""}, "--owner-pid is not a process ID"},
      {{L"install", L"--owner-pid", L"12a"}, "--owner-pid is not a process ID"},
      {{L"uninstall", L"now"}, "unknown helper command: uninstall"},
      {{L"--owner-sid"}, "unknown helper command: --owner-sid"},
      {{L"--owner-sid", L"S-1-5-18", L"x"}, "unknown helper command: --owner-sid"},
      {{L"--owner-sid=S-1-5-18"}, "unknown helper command: --owner-sid=S-1-5-18"},
      {{L"--owner-sid", L"s-1-5-18"}, "--owner-sid is not a SID"},
      {{L"Install", L"--owner-pid", L"12"}, "unknown helper command: Install"},
      {{L"Uninstall"}, "unknown helper command: Uninstall"},
      {{L"", L"x"}, "unknown helper command: "},
      {{std::wstring(L"a\xD800z")}, "unknown helper command: a\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_helper_command(c.args);
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
    // Parse errors carry no cause chain, so helper_exit prints them as the single "Error:" line.
    EXPECT_TRUE(parsed.error().causes().empty());
  }
}

// The PID may carry one leading plus and leading zeros: "+007" gives 7. The variant holds the
// command type that matches the first word.
TEST(ParseHelperCommand, AcceptedForms) {
  const auto service = parse_helper_command({L"--owner-sid", L"S-1-5-21-1-2-3-1001"});
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(std::get<RunServiceCommand>(*service).owner_sid, "S-1-5-21-1-2-3-1001");

  const auto install = parse_helper_command({L"install", L"--owner-pid", L"+007"});
  ASSERT_TRUE(install.ok());
  EXPECT_EQ(std::get<InstallCommand>(*install).owner_pid, 7u);

  const auto uninstall = parse_helper_command({L"uninstall"});
  ASSERT_TRUE(uninstall.ok());
  EXPECT_TRUE(std::holds_alternative<UninstallCommand>(*uninstall));
}

// A passing SID is uppercase "S-1-" followed by one to sixteen dash-separated runs of ASCII
// digits, with no cap on the length of a run. The sixteen string has exactly sixteen runs after
// the revision, so appending "-7" fails. Empty runs, signs, spaces, non-ASCII digits and a
// trailing lone surrogate all fail.
TEST(IsOwnerSidText, Table) {
  const std::wstring sixteen = L"S-1-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6";
  struct Case {
    std::wstring text;
    bool passes;
  };
  const Case cases[] = {
      {L"S-1-5-18", true},    {L"S-1-5-21-1-2-3-1001", true},
      {L"S-1-0", true},       {L"S-1-99999999999999999999999999", true},
      {sixteen, true},        {sixteen + L"-7", false},
      {L"S-1-", false},       {L"S-1-5-", false},
      {L"S-1-5--18", false},  {L"s-1-5-18", false},
      {L"S-2-5", false},      {L"S-1-5-x", false},
      {L"S-1-5-1 ", false},   {L"S-1-+5", false},
      {L"S-1-\x0665", false},  // a digit, but not an ASCII one
      {L"", false},           {std::wstring(L"S-1-5-18\xDC00"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_owner_sid_text(c.text), c.passes) << c.text.size();
}

// An accepted PID is one optional plus followed by ASCII decimal digits whose value lies in 1 to
// 4294967295. Zero in any spelling, a minus, a lone or doubled sign, values past 32 bits, spaces,
// letters and lone surrogates all give nullopt.
TEST(ParseOwnerPid, Table) {
  struct Case {
    std::wstring text;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {L"1", 1u},
      {L"4294967295", 4294967295u},
      {L"+12", 12u},
      {L"007", 7u},
      {L"+007", 7u},
      {L"0", std::nullopt},
      {L"00", std::nullopt},
      {L"+0", std::nullopt},
      {L"-5", std::nullopt},
      {L"+", std::nullopt},
      {L"-", std::nullopt},
      {L"++5", std::nullopt},
      {L"4294967296", std::nullopt},
      {L"99999999999999999999999", std::nullopt},
      {L"12a", std::nullopt},
      {L" 12", std::nullopt},
      {L"", std::nullopt},
      {std::wstring(L"1\xD800"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_owner_pid(c.text), c.pid) << c.text.size();
}

// Plain pieces such as the flag, the SID and a path without spaces pass unchanged. Pieces that are
// empty or contain a space, tab, vertical tab, newline or quote are wrapped in quotes. Each quote
// is escaped with a backslash, and a backslash run before a quote or before the closing quote is
// doubled. So a\\"b gets five backslashes before its quote, and a trailing backslash becomes two,
// while a\b c keeps its single backslash.
TEST(QuoteLaunchArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const wchar_t* piece;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"--owner-sid", L"--owner-sid"},
      {L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1001"},
      {L"C:\\App\\helper.exe", L"C:\\App\\helper.exe"},
      {L"C:\\Program Files\\App\\helper.exe", L"\"C:\\Program Files\\App\\helper.exe\""},
      {L"", L"\"\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
      {L"a\\b c", L"\"a\\b c\""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\vb", L"\"a\vb\""},
      {L"a\nb", L"\"a\nb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_launch_argument(c.piece), c.quoted) << c.piece;
}

// Round trip: the launch line built for each path must split back into exactly the path,
// --owner-sid and the SID. The paths include empty, a lone quote, an escaped quote, a tab, UNC and
// trailing backslashes.
TEST(QuoteLaunchArgument, LaunchCommandSplitsBackIntoItsThreePieces) {
  const wchar_t* paths[] = {
      L"C:\\Program Files\\App\\helper.exe",
      L"C:\\App\\helper.exe",
      L"Z:\\tmp\\a \"quoted\" dir\\helper.exe",
      L"C:\\trailing\\",
      L"C:\\trailing space\\\\",
      L"\\\\server\\share\\x y\\h.exe",
      L"C:\\tab\there\\h.exe",
      L"",
      L"\"",
      L"\\\"",
  };
  for (const wchar_t* path : paths) {
    const std::wstring command = helper_launch_command(path, L"S-1-5-21-1-2-3-1001");
    // The service manager starts the service with this line; the program name comes back through
    // the run time's own rule, the rest through ours. Here the path is an argument, so put a
    // program name in front to split all three pieces.
    const auto args = split_command_line(L"helper.exe " + command);
    EXPECT_EQ(args, (Args{path, L"--owner-sid", L"S-1-5-21-1-2-3-1001"})) << command;
  }
  // Only a path that needs it is quoted; the flag and the SID follow it bare, separated by single
  // spaces.
  EXPECT_EQ(helper_launch_command(L"C:\\Program Files\\App\\helper.exe", L"S-1-5-21-1-2-3-1001"),
            L"\"C:\\Program Files\\App\\helper.exe\" --owner-sid S-1-5-21-1-2-3-1001");
}

// The record holds three restart actions, each after 5000 ms, and resets the failure count after
// 86400 s. It sets neither a reboot message nor a command.
TEST(HelperRecoveryActions, ThreeRestartsAfterFiveSecondsResetAfterADay) {
  HelperRecoveryActions recovery;
  const SERVICE_FAILURE_ACTIONSW& r = recovery.view();
  EXPECT_EQ(r.dwResetPeriod, 86400u);
  EXPECT_EQ(r.lpRebootMsg, nullptr);
  EXPECT_EQ(r.lpCommand, nullptr);
  ASSERT_EQ(r.cActions, 3u);
  ASSERT_NE(r.lpsaActions, nullptr);
  for (DWORD i = 0; i < r.cActions; ++i) {
    EXPECT_EQ(r.lpsaActions[i].Type, SC_ACTION_RESTART);
    EXPECT_EQ(r.lpsaActions[i].Delay, 5000u);
  }
  // record() returns the address of the very structure that view() refers to, not of a separate
  // copy.
  EXPECT_EQ(recovery.record(), &r);
}

// Success gives code 0 and no output, and an error gives code 1 plus its report. A single cause is
// indented four spaces. Several causes are numbered from 0, innermost last. A cause's second line
// aligns under its text, past the number.
TEST(HelperExit, SilentZeroOnSuccessReportAndOneOnFailure) {
  struct Case {
    Status result;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {success(), 0, ""},
      {Error("unknown helper command: x"), 1, "Error: unknown helper command: x\n"},
      {Error("Invalid parameter. (os error 87)").context("read the account of process 9"), 1,
       "Error: read the account of process 9\n\nCaused by:\n    Invalid parameter. (os error "
       "87)\n"},
      {Error("Access denied.\nTry again. (os error 5)")
           .context("IO error in winapi call")
           .context("open Windows service manager"),
       1,
       "Error: open Windows service manager\n\nCaused by:\n    0: IO error in winapi call\n    1: "
       "Access denied.\n       Try again. (os error 5)\n"},
  };
  for (const auto& c : cases) {
    const HelperExit exit = helper_exit(c.result);
    EXPECT_EQ(exit.code, c.code);
    EXPECT_EQ(exit.error_output, c.output);
  }
}

// Consoles as they answer long writes: one that refuses a write over its limit whole, one that
// takes only part of each write, and ones that fail or take nothing.
TEST(WriteConsoleText, EverythingArrivesInPiecesTheConsoleTakes) {
  // Longer than the 8000-unit limit of the first scripted console, so the writer must fall back to
  // pieces that this console accepts and still deliver every unit.
  const std::wstring report =
      L"Error: unknown helper command: " + std::wstring(32000, L'x') + L"\n";
  // A pair that the first piece would end inside.
  const std::wstring pair =
      std::wstring(kConsolePieceUnits - 1, L'a') + L"\U0001F600" + std::wstring(5000, L'b');
  struct Case {
    const char* name;
    std::wstring text;
    std::size_t refuses_over;   // a write of more units fails whole
    std::size_t takes_at_most;  // a write takes no more units than this
    bool fails;
    std::wstring shown;
  };
  const Case cases[] = {
      {"refuses over 8000", report, 8000, SIZE_MAX, false, report},
      {"takes 1000 a write", report, SIZE_MAX, 1000, false, report},
      {"pair at a piece's end", pair, SIZE_MAX, SIZE_MAX, false, pair},
      {"fails", report, SIZE_MAX, SIZE_MAX, true, L""},
      {"takes nothing", report, SIZE_MAX, 0, false, L""},
      {"empty", L"", SIZE_MAX, SIZE_MAX, false, L""},
  };
  for (const auto& c : cases) {
    std::wstring shown;
    std::vector<std::wstring> writes;
    // The fake console records every call and sets taken to 0 before deciding. It refuses whole
    // any write over refuses_over and otherwise takes at most takes_at_most units. Since shown
    // collects only taken units, resending or skipping units would break the comparison.
    write_console_text(c.text, [&](const wchar_t* text, std::uint32_t count, std::uint32_t* taken) {
      writes.emplace_back(text, count);
      *taken = 0;
      if (c.fails || count > c.refuses_over) return false;
      *taken = static_cast<std::uint32_t>(std::min<std::size_t>(count, c.takes_at_most));
      shown.append(text, *taken);
      return true;
    });
    // With takes_at_most 0 or a failing console nothing is shown, and the bound below limits those
    // cases to one call instead of a retry loop.
    EXPECT_TRUE(shown == c.shown) << c.name << ": " << shown.size() << " of " << c.shown.size()
                                  << " units shown";
    // Stops at a write that fails or takes nothing, and never ends a piece inside a pair.
    EXPECT_LE(writes.size(), c.shown.empty() ? 1u : c.text.size()) << c.name;
    for (const auto& piece : writes) {
      // A last unit in 0xD800–0xDBFF is a high surrogate, which would mean the piece split a pair.
      EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF) << c.name;
    }
  }
}

// A service manager's answers to a stop, one poll after another (the last one repeats): the
// state a query reads, and the answer to a stop control sent after it (0: taken).
class ScriptedServiceManager final : public ServiceStopCalls {
 public:
  // One scripted step: the state that a query returns, and the error that a stop sent after that
  // query returns, where 0 means accepted.
  struct Poll {
    DWORD state;
    DWORD stop_answer;
  };
  explicit ScriptedServiceManager(std::vector<Poll> script) : script_(std::move(script)) {}
  // Each query moves to the next step and stays on the last step once the script runs out. A
  // following send_stop answers from the step this query read.
  Result<DWORD> query_state() override {
    current_ = script_[std::min(queries_++, script_.size() - 1)];
    return current_.state;
  }
  // A nonzero answer becomes the matching OS error; 0 reports the stop as taken, with the service
  // now stop pending.
  Result<DWORD> send_stop() override {
    ++stops_;
    if (current_.stop_answer != 0) return Error::winapi(current_.stop_answer);
    return DWORD{SERVICE_STOP_PENDING};
  }
  std::size_t queries() const { return queries_; }
  std::size_t stops() const { return stops_; }

 private:
  std::vector<Poll> script_;
  // Value-initialised, so a stop sent before any query is accepted.
  Poll current_{};
  std::size_t queries_ = 0;
  std::size_t stops_ = 0;
};

// Windows refuses the stop of a starting service with 1061; Wine's service manager answers
// otherwise (see ServiceStopCalls), so these answers are played here.
TEST(StopService, ARefusedStopIsSentAgainUntilTheServiceStops) {
  using Poll = ScriptedServiceManager::Poll;
  constexpr DWORD kRefused = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  struct Case {
    const char* name;
    std::vector<Poll> script;
    std::string report;  // empty: success
    std::size_t min_stops, max_stops;
  };
  // In the first script, stops refused during three start-pending polls, one stop accepted once
  // running, then polling until stopped give exactly four stops. In the second, the service stays
  // start pending, so stop_service must keep retrying and then fail with the timeout report naming
  // that state.
  const Case cases[] = {
      {"starting, then running",
       {{SERVICE_START_PENDING, kRefused},
        {SERVICE_START_PENDING, kRefused},
        {SERVICE_START_PENDING, kRefused},
        {SERVICE_RUNNING, 0},
        {SERVICE_STOP_PENDING, kRefused},
        {SERVICE_STOP_PENDING, kRefused},
        {SERVICE_STOPPED, kRefused}},
       "",
       4,
       4},
      // About ten stops a second for about 10 s.
      {"starting for good",
       {{SERVICE_START_PENDING, kRefused}},
       "Error: timed out waiting for helper service to stop from StartPending\n",
       10,
       1000},
  };
  for (const auto& c : cases) {
    ScriptedServiceManager manager(c.script);
    const Status stopped = stop_service(manager);
    EXPECT_EQ(helper_exit(stopped).error_output, c.report) << c.name;
    EXPECT_GE(manager.stops(), c.min_stops) << c.name;
    EXPECT_LE(manager.stops(), c.max_stops) << c.name;
    if (c.report.empty()) {
      // On success, stop_service reads every scripted step exactly once and ends on the stopped
      // state.
      EXPECT_EQ(manager.queries(), c.script.size()) << c.name;
    }
  }
}

// The owner SID is process-wide and write-once: the first set succeeds, and later sets return
// false and leave the value unchanged. The first check requires that nothing in this test binary
// has set it before.
TEST(OwnerSid, WrittenOnceFirstValueStays) {
  EXPECT_FALSE(OwnerSid::get().has_value());
  EXPECT_TRUE(OwnerSid::set("S-1-5-18"));
  EXPECT_FALSE(OwnerSid::set("S-1-5-19"));
  EXPECT_EQ(OwnerSid::get(), "S-1-5-18");
}

}  // namespace
}  // namespace corvane
