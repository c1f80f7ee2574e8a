/*
 * Tests the bounded line log: a `LogBuffer` keeps only its newest lines, and a `snapshot` freezes
 * them as `SharedLines`. The tests read that snapshot in three ways, as one text, piece by piece
 * and by chunked copies, and expect the same bytes each time. Snapshots stay as they were after
 * later pushes and share line storage with each other. Concurrent writers must not corrupt lines.
 * The process-wide log is checked within this process and from a child that uses it during exit.
 */
#include "service/hub/log_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The bytes of `lines` as a session sends them: by pieces, or copied out `chunk` bytes at a time.
std::string by_pieces(const SharedLines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.piece_count(); ++i) out += lines.piece(i);
  return out;
}
// `copy` advances `at` on each call, and a copy of fewer than `chunk` bytes ends the loop. A text
// whose size is a multiple of `chunk` therefore needs one more call that copies less.
std::string by_chunks(const SharedLines& lines, std::size_t chunk) {
  std::string out;
  SharedLines::Position at;
  std::string buffer(chunk, '\0');
  for (;;) {
    const std::size_t n = lines.copy(at, buffer.data(), chunk);
    out.append(buffer, 0, n);
    if (n < chunk) return out;
  }
}

TEST(LogBuffer, JoinsHeldLinesWithSingleLineFeeds) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  std::vector<std::string> overrun;  // a full ring that has displaced lines
  for (int i = 1; i <= 350; ++i) overrun.push_back("line " + std::to_string(i));
  // Each line except the last is followed by one line feed, so empty lines still count: {"", ""}
  // reads as a single line feed. A line's own \r or \n bytes are kept unchanged.
  const Case cases[] = {
      {{}, ""},
      {{"x"}, "x"},
      {{"x", "y"}, "x\ny"},
      {{"x", "", "y"}, "x\n\ny"},
      {{""}, ""},
      {{"", ""}, "\n"},
      {{"", "x", ""}, "\nx\n"},
      {{"keeps\r", " its own bytes\n"}, "keeps\r\n its own bytes\n"},
      {overrun, numbered(251, 350)},
  };
  for (const auto& c : cases) {
    LogBuffer log = init_log_buffer();
    for (const auto& line : c.lines) log.push(line);
    EXPECT_EQ(log.size(), std::min(c.lines.size(), LogBuffer::kCapacity));
    const SharedLines read = log.snapshot();
    EXPECT_EQ(read.text(), c.text);
    EXPECT_EQ(read.size(), c.text.size()) << c.text;
    EXPECT_EQ(by_pieces(read), c.text);
    // Sizes 1, 2 and 5 split lines and separators partway through, while 16384 copies each short
    // text in a single call.
    for (const std::size_t chunk : {1, 2, 5, 16384}) {
      EXPECT_EQ(by_chunks(read, chunk), c.text) << "chunks of " << chunk;
    }
    EXPECT_EQ(log.snapshot().text(), c.text) << "reading removes nothing";
  }
}

TEST(LogBuffer, KeepsTheLastHundredOldestFirst) {
  LogBuffer log = init_log_buffer();
  for (int i = 1; i <= 100; ++i) log.push("line " + std::to_string(i));
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(log.snapshot().text(), numbered(1, 100));
  log.push("line 101");
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(log.snapshot().text(), numbered(2, 101));
  for (int i = 102; i <= 350; ++i) log.push("line " + std::to_string(i));
  EXPECT_EQ(log.snapshot().text(), numbered(251, 350));
}

// A reply built from the log keeps the lines it read, whatever is appended while it is sent; the
// next read has the new line. Reads of versions of the log share every line the versions have in
// common: the line is stored once.
TEST(LogBuffer, ASnapshotKeepsTheLogAsItStoodAndSharesItsLines) {
  LogBuffer log = init_log_buffer();
  for (int i = 1; i <= 100; ++i) log.push("line " + std::to_string(i));
  const SharedLines before = log.snapshot();
  log.push("line 101");
  const SharedLines after = log.snapshot();
  log.push("line 102");
  EXPECT_EQ(before.text(), numbered(1, 100));
  EXPECT_EQ(after.text(), numbered(2, 101));
  EXPECT_EQ(log.snapshot().text(), numbered(3, 102));
  ASSERT_EQ(before.line_count(), 100u);
  ASSERT_EQ(after.line_count(), 100u);
  // Equal data pointers show that both snapshots refer to the same stored bytes rather than to
  // separate copies.
  for (std::size_t i = 1; i < 100; ++i) {
    // Line i+1 is piece 2i of the first read and piece 2(i-1) of the second.
    EXPECT_EQ(before.piece(2 * i).data(), after.piece(2 * (i - 1)).data()) << "line " << i + 1;
  }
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
  // Takes snapshots while the writers append, so that reads overlap pushes.
  std::thread reader([&log] {
    for (int i = 0; i < 200; ++i) (void)log.snapshot().text();
  });
  for (auto& w : writers) w.join();
  reader.join();

  const std::string text = log.snapshot().text();
  std::vector<int> last_seen(kThreads, -1);
  std::size_t count = 0;
  std::size_t start = 0;
  // The condition `<=` lets the final line, which has no trailing line feed, be counted. After
  // 16000 pushes the ring is full, so `count` must equal `kCapacity`.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++count;
    // Each line is 40 copies of its writer's letter followed by its number, so it is always longer
    // than 40 bytes.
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
  // Expects the process log to be empty at first. The push from a separate thread, already joined,
  // shows up in this thread's read, so all threads share one log.
  EXPECT_EQ(read_log_lines().text(), "");
  std::thread([] { push_log_line("Helper first"); }).join();
  push_log_line("");
  push_log_line("Core second");
  EXPECT_EQ(read_log_lines().text(), "Helper first\n\nCore second");
}

TEST(HelperLog, StaysUsableWhileTheProcessEnds) {
  const std::wstring probe = testing::windows_path(CORVANE_LOG_EXIT_PROBE);
  // The probe exits with 0 only when its log still holds both lines after `wmain` has returned.
  EXPECT_EQ(testing::run_command_line(L"\"" + probe + L"\"", 60000), 0u);
}

}  // namespace
}  // namespace corvane
