// What a connection past the limit meets when the open connections wait on their clients: the one
// that has gone longest without a byte from its client is ended to make room, over either
// protocol and in every state in which the server owes its client nothing it could send; one on
// which a handler works keeps its place; and while places are free nothing is ended, however long
// a connection waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/peer/http_connection.h"
#include "serving_test_support.h"
#include "waiting_clients.h"

namespace corvane {
namespace {

using http_detail::kReplyStallTime;
using namespace testing;  // the waiting clients, their bytes and the serving run

// Waits until none of `holders` has received a byte for a while: their replies have stopped
// moving. False when they still move after 90 s.
bool replies_stalled(const std::vector<std::unique_ptr<Peer>>& holders) {
  std::vector<std::size_t> seen(holders.size());
  auto still_since = Clock::now();
  const auto end = still_since + 90s;
  while (Clock::now() < end) {
    bool moved = false;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const std::size_t now = holders[i]->available();
      moved = moved || now != seen[i];
      seen[i] = now;
    }
    if (moved) {
      still_since = Clock::now();
    } else if (Clock::now() - still_since >= kReplyStallTime + 500ms) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The connections a test opens, in order, all of one kind; the first `early` of them a while
// before the others, so that the server surely has their bytes first.
std::vector<std::unique_ptr<Peer>> open_holders(std::uint16_t port, const WaitingKind& kind,
                                                std::size_t count, std::size_t early = 0) {
  std::vector<std::unique_ptr<Peer>> holders;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == early && early != 0) std::this_thread::sleep_for(300ms);
    auto& p = holders.emplace_back(std::make_unique<Peer>(port));
    EXPECT_TRUE(p->connected() && kind.open(*p)) << "holder " << i;
  }
  return holders;
}

// A new connection's request, answered within `limit`: the reply's status line, or "" when none
// came.
std::string new_connection_status(std::uint16_t port, std::chrono::milliseconds limit) {
  Peer p(port);
  if (!p.send(kNowhere) || !p.read_until(has_http1_reply, limit)) return "";
  return status_line(p.received);
}

// Sends a request for `path` that declares a body of 100 bytes and waits for it to be asked for
// ("100 Continue"): the route's handler then waits for the body.
bool told_to_continue(Peer& p, std::string_view path) {
  return p.send("POST " + std::string(path) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                "Expect: 100-continue\r\n\r\n") &&
         p.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; },
                      30s) &&
         status_line(p.received) == "HTTP/1.1 100 Continue";
}

class ServingRoom : public ::testing::TestWithParam<WaitingKind> {};

// With every place taken by connections of one waiting kind, a new connection is served within a
// few seconds, and the connection ended for it is the one that has gone longest without a byte
// from its client: the first opened, or the second where the first has sent one more byte since.
TEST_P(ServingRoom, TheConnectionLongestWithoutAByteMakesRoom) {
  const WaitingKind& kind = GetParam();
  ServingRun run(L"room");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::size_t longest = kind.nudge.empty() ? 0 : 1;
  auto holders = open_holders(port, kind, kMaxOpenConnections, longest + 1);
  if (!kind.nudge.empty()) {
    std::this_thread::sleep_for(300ms);  // the nudge comes later than every other holder's bytes
    ASSERT_TRUE(holders[0]->send(kind.nudge));
  }
  if (kind.reply_unread) {
    // Only once the replies have stopped moving (32 of them fill their sockets for seconds on a
    // busy machine) do the connections wait on their clients. What the client sees stops first:
    // its receive buffer is full long before the server's send buffer is, so on a busy machine
    // some replies may still move, as the server sees them, a while after.
    ASSERT_TRUE(replies_stalled(holders));
    std::this_thread::sleep_for(kReplyStallTime);
  } else {
    // The server has taken in what the holders sent. A nudge it had not read yet would leave the
    // first one the longest without a byte: under three suites at once, 300 ms was seen to be too
    // short for that.
    std::this_thread::sleep_for(kind.nudge.empty() ? 300ms : 1s);
  }

  const auto asked = Clock::now();
  // On a busy machine, the strand of the one chosen was seen to run only seconds after the choice,
  // behind the completions of the other replies' writes.
  EXPECT_EQ(new_connection_status(port, kind.reply_unread ? 60s : 15s), "HTTP/1.1 404 Not Found");
  if (!kind.reply_unread) {
    // The place is free as soon as no handler of the ended one runs, not once its client has let
    // go or its linger of 2 seconds is over. (One ended with its reply unread closes at once,
    // so there the time tells nothing of when its place was freed.)
    EXPECT_LT(Clock::now() - asked, 1500ms);
  }
  if (kind.reply_unread && kind.http2) {
    // One of them was ended, or none shows it yet: HTTP/2 closes such a connection at once, with
    // its write pending, which Wine leaves pending where Windows aborts it, so that its client
    // need not see the end; and with such a write pending, Wine's server was seen to crash while
    // the others were read. So nobody is read here; the others stay.
    std::this_thread::sleep_for(1s);
    std::size_t gone = 0;
    for (const auto& h : holders) gone += h->still_open() ? 0 : 1;
    EXPECT_LE(gone, 1u);
    return;
  }
  if (kind.reply_unread) {
    // One was ended, its write aborted and its sending side shut: its reply is cut by a FIN, never
    // a reset, and every other reply comes whole once read. Which one it was is not known here:
    // the longest without a byte among those whose replies the server sees stalled (the other rows
    // and ServingRoomOrder pin the order).
    std::string cut;
    std::size_t cuts = 0;
    std::size_t resets = 0;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i]->read_until(has_http1_reply, 60s)) continue;
      ++cuts;
      resets += holders[i]->was_reset() ? 1 : 0;
      cut += " " + std::to_string(i);
    }
    EXPECT_EQ(cuts, 1u) << "replies cut:" << cut;
    EXPECT_EQ(resets, 0u) << "replies cut:" << cut;
    return;
  }
  const bool ended = holders[longest]->ends_within(30s);
  std::this_thread::sleep_for(300ms);
  std::string others;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i != longest && !holders[i]->still_open()) others += " " + std::to_string(i);
  }
  EXPECT_TRUE(ended) << "holder " << longest << " has not ended after 30 s";
  EXPECT_EQ(others, "") << "the others ended";
  ASSERT_TRUE(ended);
  if (kind.http2) {
    const auto goaway = goaway_in(holders[longest]->received);
    ASSERT_TRUE(goaway);
    if (kind.last_stream) {
      EXPECT_EQ(goaway->last_stream, *kind.last_stream);
    }
    EXPECT_EQ(goaway->error, kind.stream_open ? NGHTTP2_CANCEL : NGHTTP2_NO_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(WaitingKinds, ServingRoom, ::testing::ValuesIn(waiting_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection whose handler is at work keeps its place even when it has gone longest without a
// byte from its client: one of the others makes room, and the busy one's reply comes in full.
TEST(ServingRoomBusy, AConnectionAtWorkKeepsItsPlace) {
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "busy over HTTP/2" : "busy over HTTP/1");
    auto& gate = testing::fresh_hold_gate();
    ServingRun run(L"roombusy");
    const std::uint16_t port = run.wait_running();
    ASSERT_NE(port, 0);
    Peer busy(port);
    ASSERT_TRUE(busy.send(http2 ? h2_start_wide() + h2_request(1, "/hold")
                                : "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
    std::this_thread::sleep_for(100ms);
    const WaitingKind idle = waiting_kinds()[0];
    auto holders = open_holders(port, idle, kMaxOpenConnections - 1, 1);
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(holders[0]->ends_within(15s));
    EXPECT_TRUE(busy.still_open());
    gate.released = true;
    if (http2) {
      EXPECT_TRUE(busy.read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s));
      std::size_t body = 0;
      for (const Frame& f : frames_of(busy.received)) {
        if (f.type == kData && f.stream == 1) body += f.payload.size();
      }
      EXPECT_EQ(body, 100000u);
    } else {
      EXPECT_TRUE(busy.read_until(has_http1_reply, 30s));
      EXPECT_EQ(status_line(busy.received), "HTTP/1.1 200 OK");
      EXPECT_EQ(busy.received.size() - busy.received.find("\r\n\r\n") - 4, 100000u);
    }
  }
}

// When every connection is at work, none is cut: the new connection waits, unread in the listen
// backlog, until one of them is done, and then it is served.
TEST(ServingRoomBusy, WhenAllAreAtWorkTheNewConnectionWaits) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomallbusy");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Peer>> busy;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    auto& p = busy.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send(i % 2 ? h2_start_wide() + h2_request(1, "/hold")
                              : "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(kMaxOpenConnections); }));
  Peer waiting(port);
  ASSERT_TRUE(waiting.send(kNowhere));
  EXPECT_FALSE(waiting.read_until(has_http1_reply, 2s));
  for (std::size_t i = 0; i < busy.size(); ++i) EXPECT_TRUE(busy[i]->still_open()) << i;
  gate.released = true;
  EXPECT_TRUE(waiting.read_until(has_http1_reply, 30s));
  EXPECT_EQ(status_line(waiting.received), "HTTP/1.1 404 Not Found");
  for (std::size_t i = 0; i < busy.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_TRUE(
          busy[i]->read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s));
    } else {
      EXPECT_TRUE(busy[i]->read_until(has_http1_reply, 30s));
      EXPECT_EQ(status_line(busy[i]->received), "HTTP/1.1 200 OK");
    }
  }
}

// The connections ended to make room that still linger (their clients keep their sockets open, so
// each goes on reading what they send for its 2 seconds) are bounded as the open ones are: at most
// as many as there are places. So a client that opens connection after connection cannot make the
// server hold more and more of them; past the bound, a new connection waits until one has closed.
TEST(ServingRoomEnded, TheConnectionsEndedToMakeRoomAreBoundedWhileTheyLinger) {
  ServingRun run(L"roomended");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // Idle after a reply: one ended closes as after a reply, and lingers.
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  std::this_thread::sleep_for(300ms);
  // Each one, once answered, is idle too: the oldest of all is ended for the next.
  std::vector<std::unique_ptr<Peer>> later;
  const auto start = Clock::now();
  Clock::duration first_six{};
  Clock::duration past_the_bound{};
  for (std::size_t i = 0; i < kMaxOpenConnections + 4; ++i) {
    auto& p = later.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send(kNowhere) && p->read_until(has_http1_reply, 30s)) << i;
    if (i == 5) first_six = Clock::now() - start;
    if (i == kMaxOpenConnections) past_the_bound = Clock::now() - start;
  }
  // One that has given up its place no longer stands in the way of the next choice while it
  // lingers: each of the first new connections ended a holder at once. (Had each waited for the
  // linger of the one ended before it, six would take 10 s.)
  EXPECT_LT(first_six, 4s);
  // The 33rd had its place only once the first one ended had closed, 2 seconds after its end; the
  // ones after it had theirs as the next ones closed, a few seconds in all (waiting out one linger
  // after another would take more than a minute).
  EXPECT_GE(past_the_bound, 1500ms);
  EXPECT_LT(Clock::now() - start, 20s);
}

// A connection ended to make room keeps its place until its handlers are done: while the handler
// of the one ended is still at work (its body failed, and it goes on), the limit holds and the new
// connection waits; it is served once that handler is done.
TEST(ServingRoomEnded, TheOneEndedKeepsItsPlaceUntilItsHandlerIsDone) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomhandler");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // The one that has gone longest without a byte: its "100 Continue" shows that its handler waits
  // for the body.
  Peer ended(port);
  ASSERT_TRUE(told_to_continue(ended, "/read-then-hold"));
  auto holders = open_holders(port, waiting_kinds()[0], kMaxOpenConnections - 1);
  std::this_thread::sleep_for(300ms);

  Peer fresh(port);
  ASSERT_TRUE(fresh.send(kNowhere));
  // Its body failed: the one ended is asked, and its handler goes on to the gate.
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  EXPECT_FALSE(fresh.read_until(has_http1_reply, 2s)) << "served while a handler held the place";
  gate.released = true;
  EXPECT_TRUE(fresh.read_until(has_http1_reply, 15s));
  EXPECT_EQ(status_line(fresh.received), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(ended.ends_within(15s));
  for (std::size_t i = 0; i < holders.size(); ++i) EXPECT_TRUE(holders[i]->still_open()) << i;
}

// While places are free, a connection that waits on its client stays open however long it waits:
// the server has no timeouts, and makes room only when it has none.
TEST(ServingRoomFree, WaitingConnectionsStayOpenWhilePlacesAreFree) {
  ServingRun run(L"roomfree");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const auto kinds = waiting_kinds();
  std::vector<std::unique_ptr<Peer>> holders;
  for (std::size_t i = 0; holders.size() < kMaxOpenConnections - 1; ++i) {
    const WaitingKind& kind = kinds[i % kinds.size()];
    auto& p = holders.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->connected() && kind.open(*p)) << kind.name;
  }
  std::this_thread::sleep_for(10s);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(holders[i]->still_open()) << kinds[i % kinds.size()].name;
  }
  // The last place is taken by this one: nobody is ended for it.
  EXPECT_EQ(new_connection_status(port, 30s), "HTTP/1.1 404 Not Found");
  std::this_thread::sleep_for(1s);  // time enough for an end to arrive
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(holders[i]->still_open()) << kinds[i % kinds.size()].name;
  }
}

// A reply on its way to a client that reads it, however slowly, is work the server still owes: at
// the limit its connection keeps its place, over either protocol. Once a reply has not moved for
// a second, its connection waits on its client and is ended to make room.
TEST(ServingRoomReplies, AReplyThatMovesKeepsItsPlaceAndOneThatStallsMakesRoom) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomreplies");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  constexpr std::size_t kLong = std::size_t{64} << 20;
  constexpr std::size_t kPace = std::size_t{8} << 20;  // bytes a second: the reply takes 8 s
  Peer http1(port);
  Peer http2(port);
  ASSERT_TRUE(http1.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(http2.send(h2_start_open() + h2_request(1, "/long")));
  std::atomic<bool> stall{false};
  std::atomic<bool> go_on{false};
  std::jthread reader1([&] { http1.read_paced(has_http1_reply, kPace, stall, 120s); });
  bool http2_whole = false;
  std::jthread reader2([&] {
    http2_whole = http2.read_paced(
        [](const std::string& b) { return b.size() >= kLong && has_h2_reply(b, 1); }, kPace, go_on,
        120s);
  });
  // The other places at work.
  std::vector<std::unique_ptr<Peer>> busy;
  for (std::size_t i = 0; i < kMaxOpenConnections - 2; ++i) {
    auto& p = busy.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting == static_cast<int>(busy.size()); }));

  Peer fresh(port);
  ASSERT_TRUE(fresh.send(kNowhere));
  EXPECT_FALSE(fresh.read_until(has_http1_reply, 3s)) << "a reader that reads was ended";
  // The HTTP/1 client stops reading: its reply stalls, and its connection makes room.
  stall = true;
  reader1.join();
  EXPECT_TRUE(fresh.read_until(has_http1_reply, 15s));
  EXPECT_EQ(status_line(fresh.received), "HTTP/1.1 404 Not Found");
  reader2.join();
  EXPECT_TRUE(http2_whole) << http2.received.size() << " bytes";
  std::size_t body = 0;
  for (const Frame& f : frames_of(http2.received)) {
    if (f.type == kData && f.stream == 1) body += f.payload.size();
  }
  EXPECT_EQ(body, kLong);
  gate.released = true;
  for (std::size_t i = 0; i < busy.size(); ++i) {
    EXPECT_TRUE(busy[i]->read_until(has_http1_reply, 30s)) << i;
  }
}

// One connection at a time is asked to end: while the one asked is still on its way out (its
// handler at work for a while after its body failed), what wakes the accept loop meanwhile (another
// connection's handler that is done) asks no other, so no more are cut than the new one needs.
TEST(ServingRoomEnded, OneConnectionIsAskedAtATime) {
  auto& gate = testing::fresh_hold_gate();
  ServingRun run(L"roomone");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // The one that has gone longest without a byte: its "100 Continue" shows that its handler waits
  // for the body.
  Peer late(port);
  ASSERT_TRUE(told_to_continue(late, "/late-echo"));
  Peer busy(port);
  ASSERT_TRUE(busy.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  auto holders = open_holders(port, waiting_kinds()[0], kMaxOpenConnections - 2);
  std::this_thread::sleep_for(300ms);

  std::string status;
  std::jthread newcomer([&] { status = new_connection_status(port, 15s); });
  std::this_thread::sleep_for(300ms);  // the late one is asked, and its handler goes on working
  gate.released = true;                // the busy one's handler is done
  EXPECT_TRUE(busy.read_until(has_http1_reply, 30s));
  newcomer.join();
  EXPECT_EQ(status, "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(late.ends_within(15s));
  std::this_thread::sleep_for(300ms);  // time enough for another end to arrive
  EXPECT_TRUE(busy.still_open());
  for (std::size_t i = 0; i < holders.size(); ++i) EXPECT_TRUE(holders[i]->still_open()) << i;
}

// A stop ends at once the connections ended to make room that still linger: it does not wait out
// their linger.
TEST(ServingRoomEnded, AStopEndsTheOnesThatLingerAtOnce) {
  ServingRun run(L"roomstop");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(holders[0]->ends_within(15s));  // its client keeps its socket: it lingers
  holders.resize(1);                          // the others go
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  run.stop();
  run.join();
  EXPECT_LT(Clock::now() - asked, 1s);
}

// Which connection has gone longest without a byte counts from its accept for one that has sent
// nothing yet; and each one ended gives its place once, so that however many have been ended, a
// new connection ends one when every place is taken and none while one is free. (The first holder
// has its reply before the others connect: so the server has surely read its last byte before it
// accepts any of them.)
TEST(ServingRoomOrder, CountedFromTheAcceptAndEachPlaceGivenOnce) {
  ServingRun run(L"roomorder");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Peer>> holders;
  holders.push_back(std::make_unique<Peer>(port));
  ASSERT_TRUE(waiting_kinds()[1].open(*holders[0]));  // idle after a keep-alive reply
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 1; i < kMaxOpenConnections; ++i) {
    ASSERT_TRUE(holders.emplace_back(std::make_unique<Peer>(port))->connected());
  }
  std::this_thread::sleep_for(300ms);
  // Each new connection stays open, idle after its reply.
  std::vector<std::unique_ptr<Peer>> fresh;
  auto served = [&] {
    auto& p = fresh.emplace_back(std::make_unique<Peer>(port));
    return p->send(kNowhere) && p->read_until(has_http1_reply, 15s) &&
           status_line(p->received) == "HTTP/1.1 404 Not Found";
  };
  auto open_except = [&](std::size_t ended) {
    std::this_thread::sleep_for(300ms);  // time enough for another end to arrive
    std::string gone;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (i != ended && holders[i] && !holders[i]->still_open()) gone += " " + std::to_string(i);
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (!fresh[i]->still_open()) gone += " new " + std::to_string(i);
    }
    return gone;
  };
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[0]->ends_within(15s)) << "the one that sent its bytes first";
  EXPECT_EQ(open_except(0), "");
  holders[0].reset();  // its client goes, and with it the connection
  std::this_thread::sleep_for(300ms);
  // Every place is taken again.
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[1]->ends_within(15s));
  EXPECT_EQ(open_except(1), "");
  holders[1].reset();
  holders[2].reset();  // one place free
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(served());
  EXPECT_EQ(open_except(2), "");
}

// The connection chosen to make room looks again, on its own strand, whether it waits on its
// client: one that has taken up work since it was chosen keeps its place and its reply, and
// another one is asked.
TEST(ServingRoomChoice, OneThatTookUpWorkSinceItWasChosenKeepsItsPlace) {
  auto& gate = testing::fresh_hold_gate();
  std::atomic<Peer*> first{nullptr};
  std::atomic<int> choices{0};
  ServingRun run(L"roomchoice", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2, &testing::test_handler,
                 on_room_chosen([&](std::uint16_t) {
                   // Between the first choice and its asking, the one chosen sends a request,
                   // whose handler goes to work.
                   if (choices++ != 0) return;
                   first.load()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                   eventually([&] { return gate.waiting == 1; });
                 }));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  auto holders = open_holders(port, waiting_kinds()[1], kMaxOpenConnections);
  holders[0]->received.clear();
  first = holders[0].get();
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(choices, 2);
  EXPECT_TRUE(holders[1]->ends_within(15s));
  gate.released = true;
  EXPECT_TRUE(holders[0]->read_until(has_http1_reply, 30s));
  EXPECT_EQ(status_line(holders[0]->received), "HTTP/1.1 200 OK");
  EXPECT_EQ(holders[0]->received.size() - holders[0]->received.find("\r\n\r\n") - 4, 100000u);
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i != 1) {
      EXPECT_TRUE(holders[i]->still_open()) << i;
    }
  }
}

}  // namespace
}  // namespace corvane
