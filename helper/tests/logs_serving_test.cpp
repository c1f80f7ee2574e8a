// The "logs" route of the serving layer with a large helper log and readers that do not take their
// replies: HTTP/1.1 connections that never read, HTTP/2 streams whose window never opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/helper_api.h"
#include "service/windows/blocking_pool.h"
#include "serving_test_support.h"
#include "stalled_log_readers.h"

namespace corvane {
namespace {

namespace http = boost::beast::http;
using testing::eventually;

// 40 lines of 1 MiB: a log the core can fill with long lines.
constexpr int kLines = 40;
constexpr std::size_t kLineSize = std::size_t{1} << 20;
constexpr int kReaders = 10;
// Longer than a test waits for its stop: a connection that outlives its reader fails the test,
// where the service's own drain limit would only make the stop 10 s longer.
constexpr std::chrono::seconds kLongDrain{90};

// Whether `body` is `expected`; where not, their sizes and the first byte where they differ (a
// log reply is too long to print).
::testing::AssertionResult holds_text(const std::string& body, const std::string& expected) {
  if (body == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(body.size(), expected.size());
  const auto differ = std::mismatch(body.begin(), body.begin() + common, expected.begin());
  return ::testing::AssertionFailure()
         << "a body of " << body.size() << " bytes where " << expected.size()
         << " are expected, the first difference at byte " << (differ.first - body.begin());
}

class LargeLogReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = run_.wait_running();
    ASSERT_NE(port_, 0);
  }
  // Every reader has gone by now, some with their replies unread: the reset of an HTTP/1 reader
  // fails the server's write, the close of the HTTP/2 client ends its session's read, and so
  // every connection ends, and the stop has nothing left to wait for.
  void TearDown() override {
    run_.stop();
    EXPECT_TRUE(eventually([&] { return run_.finished(); })) << "a connection outlived its reader";
  }

  // How far the process's peak has grown over `before`.
  static std::size_t growth(std::size_t before) { return testing::peak_working_set() - before; }

  std::string text_ = testing::fill_log(kLines, kLineSize);  // what the log reads as
  BlockingPool pool_;
  testing::ServingRun run_{L"largelog",           kLongDrain, {},
                           "S-1-5-21-1-2-3-1001", 2,          helper_api_handler(pool_)};
  std::uint16_t port_ = 0;
};

// However many readers hold a reply, the server holds about one copy of the log's lines for them;
// a reader gets the log as it stood when it asked, and the next reader the log as it stands. (One
// protocol per test: the peak of a process only grows, so each needs a process of its own.)
TEST_F(LargeLogReaders, Http1ConnectionsThatNeverReadShareOneCopy) {
  const std::size_t before = testing::peak_working_set();
  std::vector<std::unique_ptr<testing::StalledHttp1Reader>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<testing::StalledHttp1Reader>(port_));
  }
  for (auto& r : readers) ASSERT_TRUE(eventually([&] { return r->replying(); }));
  EXPECT_LT(growth(before), 2 * text_.size()) << "log: " << text_.size();
  // Only the first is read; the others go with their replies unread.
  readers.resize(1);

  push_log_line("after the readers asked");
  auto stalled = readers.front()->read_reply();
  EXPECT_EQ(stalled.result_int(), 200u);
  EXPECT_EQ(stalled[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(stalled[http::field::cache_control], "no-store");
  EXPECT_TRUE(holds_text(stalled.body(), text_));
  testing::StalledHttp1Reader next(port_);
  EXPECT_TRUE(holds_text(next.read_reply().body(), text_ + "\nafter the readers asked"));
}

TEST_F(LargeLogReaders, Http2StreamsWhoseWindowNeverOpensShareOneCopy) {
  const std::size_t before = testing::peak_working_set();
  testing::H2RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(testing::ask_with_windows_shut(client, kReaders));
  EXPECT_LT(growth(before), 2 * text_.size()) << "log: " << text_.size();

  push_log_line("after the streams asked");
  // Only the first stream reads on; the others still hold their replies.
  EXPECT_EQ(client.stream(1).status, 200);
  const auto stalled = testing::read_body_wide_open(client, 1, text_.size());
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(holds_text(*stalled, text_));
  const std::int32_t next = 2 * kReaders + 1;
  ASSERT_TRUE(client.send_request(next, testing::request_block("/logs")));
  ASSERT_TRUE(client.run_until([&] { return client.stream(next).status != 0; }));
  const std::string changed = text_ + "\nafter the streams asked";
  const auto latest = testing::read_body_wide_open(client, next, changed.size());
  ASSERT_TRUE(latest);
  EXPECT_TRUE(holds_text(*latest, changed));
}

// The cheapest request that changes the log: a ping whose digest does not match adds one short
// line to it.
constexpr std::string_view kMismatchedPing = "/ping?coreSha256=0";
constexpr std::string_view kMismatchLine = "Helper ping rejected a Core SHA256 mismatch";

// What the log reads as after `pings` of those.
std::string after_pings(const std::string& text, int pings) {
  std::string changed = text;
  for (int i = 0; i < pings; ++i) (changed += '\n') += kMismatchLine;
  return changed;
}

// Readers that stall while the log changes between them: every reply holds another version of the
// log, and all those versions share the 40 lines of 1 MiB; the server holds those lines once, not
// once per reader.
TEST_F(LargeLogReaders, Http1ReadersOfAChangingLogShareItsLines) {
  const std::size_t before = testing::peak_working_set();
  std::vector<std::unique_ptr<testing::StalledHttp1Reader>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<testing::StalledHttp1Reader>(port_));
    ASSERT_TRUE(eventually([&] { return readers.back()->replying(); }));
    testing::StalledHttp1Reader ping(port_, kMismatchedPing);
    ASSERT_EQ(ping.read_reply().result_int(), 409u);
  }
  EXPECT_LT(growth(before), 2 * text_.size()) << "log: " << text_.size();
  // The first and the last are read; the others go with their replies unread.
  readers.erase(readers.begin() + 1, readers.end() - 1);

  EXPECT_TRUE(holds_text(readers.front()->read_reply().body(), text_));
  EXPECT_TRUE(holds_text(readers.back()->read_reply().body(), after_pings(text_, kReaders - 1)));
}

TEST_F(LargeLogReaders, Http2StreamsOfAChangingLogShareItsLines) {
  const std::size_t before = testing::peak_working_set();
  testing::H2RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(testing::initial_window_settings(0)));
  // Round i asks for the log on stream 4i+1 and pings on stream 4i+3; a reply's head comes
  // through the shut window once the server has built the reply.
  const auto answered = [&](std::int32_t id) {
    return client.run_until([&] { return client.stream(id).status != 0; });
  };
  for (int i = 0; i < kReaders; ++i) {
    ASSERT_TRUE(client.send_request(4 * i + 1, testing::request_block("/logs")));
    ASSERT_TRUE(answered(4 * i + 1));
    ASSERT_TRUE(client.send_request(4 * i + 3, testing::request_block(kMismatchedPing)));
    ASSERT_TRUE(answered(4 * i + 3));
    ASSERT_EQ(client.stream(4 * i + 3).status, 409);
  }
  EXPECT_LT(growth(before), 2 * text_.size()) << "log: " << text_.size();

  const std::int32_t last = 4 * (kReaders - 1) + 1;
  const std::string changed = after_pings(text_, kReaders - 1);
  const auto first = testing::read_body_wide_open(client, 1, text_.size());
  ASSERT_TRUE(first);
  EXPECT_TRUE(holds_text(*first, text_));
  const auto latest = testing::read_body_wide_open(client, last, changed.size());
  ASSERT_TRUE(latest);
  EXPECT_TRUE(holds_text(*latest, changed));
}

}  // namespace
}  // namespace corvane
