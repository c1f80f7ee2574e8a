#include "service/hub/log_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace corvane {
namespace {

std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    if (i != from) text += '\n';
    text += "line " + std::to_string(i);
  }
  return text;
}

TEST(LogBuffer, JoinsHeldLinesWithSingleLineFeeds) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"x", "y"}, "x\ny"},
      {{"x", "", "y"}, "x\n\ny"},
      {{""}, ""},
      {{"", ""}, "\n"},
      {{"keeps\r", " its own bytes\n"}, "keeps\r\n its own bytes\n"},
  };
  for (const auto& c : cases) {
    LogBuffer log = init_log_buffer();
    for (const auto& line : c.lines) log.push(line);
    EXPECT_EQ(log.size(), c.lines.size());
    EXPECT_EQ(*log.joined(), c.text);
    EXPECT_EQ(*log.joined(), c.text) << "reading removes nothing";
  }
}

TEST(LogBuffer, KeepsTheLastHundredOldestFirst) {
  LogBuffer log = init_log_buffer();
  for (int i = 1; i <= 100; ++i) log.push("line " + std::to_string(i));
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(*log.joined(), numbered(1, 100));
  log.push("line 101");
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(*log.joined(), numbered(2, 101));
  for (int i = 102; i <= 350; ++i) log.push("line " + std::to_string(i));
  EXPECT_EQ(*log.joined(), numbered(251, 350));
}

// A reply built from the log keeps the text it read, whatever is appended while it is sent; the
// next read has the new line.
TEST(LogBuffer, ATextReadKeepsTheLogAsItStood) {
  LogBuffer log = init_log_buffer();
  for (int i = 1; i <= 100; ++i) log.push("line " + std::to_string(i));
  const auto before = log.joined();
  log.push("line 101");
  const auto after = log.joined();
  log.push("line 102");
  EXPECT_EQ(*before, numbered(1, 100));
  EXPECT_EQ(*after, numbered(2, 101));
  EXPECT_EQ(*log.joined(), numbered(3, 102));
}

TEST(LogBuffer, ConcurrentAppendersNeverInterleaveOrReorderALine) {
  LogBuffer log = init_log_buffer();
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.push(std::string(40, char('a' + t)) + std::to_string(i));
    });
  }
  std::thread reader([&log] {
    for (int i = 0; i < 200; ++i) (void)log.joined();
  });
  for (auto& w : writers) w.join();
  reader.join();

  const std::string text = *log.joined();
  std::vector<int> last_seen(kThreads, -1);
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++count;
    ASSERT_GT(line.size(), 40u) << line;
    const int t = line[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line.substr(0, 40), std::string(40, line[0])) << line;
    const int n = std::stoi(line.substr(40));
    EXPECT_GT(n, last_seen[t]) << "lines of one writer keep their order";
    last_seen[t] = n;
    start = end + 1;
  }
  EXPECT_EQ(count, LogBuffer::kCapacity);
}

TEST(HelperLog, ProcessLogIsSharedAndCreatedOnFirstUse) {
  EXPECT_EQ(*read_log_text(), "");
  std::thread([] { push_log_line("Helper first"); }).join();
  push_log_line("");
  push_log_line("Core second");
  EXPECT_EQ(*read_log_text(), "Helper first\n\nCore second");
}

TEST(HelperLog, StaysUsableWhileTheProcessEnds) {
  const std::wstring probe = testing::windows_path(CORVANE_LOG_EXIT_PROBE);
  EXPECT_EQ(testing::run_command_line(L"\"" + probe + L"\"", 60000), 0u);
}

}  // namespace
}  // namespace corvane
