// The check that a core's standard-error lines reach the helper log, shared by the tests that
// start cores through the supervisor and through the installed service.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"

namespace corvane {

// A script for the stand-in core and the log lines its standard error must give.
struct CoreOutputCase {
  const char* name;
  std::string script;
  std::vector<std::string> lines;
};

// Starts one core per case, through `start(tag, script)` (which gives the reply's status), and
// checks that the log read by `log_lines()` holds, after a marker line the core writes first,
// exactly the case's lines and then the exit watch's line.
template <typename Start, typename LogLines>
void expect_core_output_in_log(const std::vector<CoreOutputCase>& cases, Start start,
                               LogLines log_lines) {
  for (const auto& c : cases) {
    const std::string tag = unique_hex();
    const std::string marker = "begin " + tag;
    ASSERT_EQ(start(tag, "write " + marker + "\\n\n" + c.script + "\nexit 5\n"), 200u) << c.name;
    // The exit watch follows the end of the output in every case.
    std::vector<std::string> expected{marker};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("Core exited on its own: exit code: 5");
    std::vector<std::string> got;
    eventually([&] {
      const auto lines = log_lines();
      got.clear();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == marker) got.assign(lines.begin() + i, lines.end());
      }
      return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected) << c.name;
  }
}

}  // namespace corvane
