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

// A linger far longer than any bound below, so that a place or a stop that waited for one ended
// to make room to close would take many seconds more than the bound.
constexpr auto kLongLinger = 30s;

// A serving run whose connections linger for kLongLinger.
ServingRun long_linger_run(const std::wstring& name) {
  return ServingRun(name, kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2, &test_handler,
                    linger_of(kLongLinger));
}

// Waits until the server has taken every one of `peers` and all that each has sent.
bool all_taken(const ServingRun& run, const std::vector<std::unique_ptr<Peer>>& peers) {
  for (const auto& p : peers) {
    if (!run.has_taken(p->local_port(), p->sent())) return false;
  }
  return true;
}

// The connections a test opens, in order, all of one kind, once the server has taken in all that
// each sent. The server's clock notes each read, and the first `early` of them are taken in before
// the next one connects: so the server surely has their last bytes before any of the others.
std::vector<std::unique_ptr<Peer>> open_holders(const ServingRun& run, std::uint16_t port,
                                                const WaitingKind& kind, std::size_t count,
                                                std::size_t early = 0) {
  std::vector<std::unique_ptr<Peer>> holders;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == early && early != 0) {
      EXPECT_TRUE(all_taken(run, holders)) << "the early holders";
    }
    auto& p = holders.emplace_back(std::make_unique<Peer>(port));
    EXPECT_TRUE(p->connected() && kind.open(*p)) << "holder " << i;
  }
  EXPECT_TRUE(all_taken(run, holders)) << "the holders";
  return holders;
}

// The index among `peers` of the one whose client's end has `client_port`, or peers.size().
std::size_t index_of(const std::vector<std::unique_ptr<Peer>>& peers, std::uint16_t client_port) {
  std::size_t i = 0;
  while (i < peers.size() && (!peers[i] || peers[i]->local_port() != client_port)) ++i;
  return i;
}

// Which of `peers` the stop has not found (yet), as " 3 7"; the one at `except` is not looked at.
std::string not_found_at_stop(const ServingRun& run,
                              const std::vector<std::unique_ptr<Peer>>& peers, std::size_t except) {
  std::string lost;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i != except && !run.found_at_stop(peers[i]->local_port())) lost += " " + std::to_string(i);
  }
  return lost;
}

// Which of `peers` have ended, as " 3 7"; those at `except` and the ones let go are not looked at.
// (It does not wait for an end: the server's choices tell whom it ended to make room.)
std::string ended_of(const std::vector<std::unique_ptr<Peer>>& peers,
                     std::size_t except = static_cast<std::size_t>(-1)) {
  std::string ended;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i != except && peers[i] && !peers[i]->still_open()) ended += " " + std::to_string(i);
  }
  return ended;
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

// With every place taken by connections of one waiting kind, a new connection is served, and the
// connection ended for it is the one that has gone longest without a byte from its client: the
// first opened, or the second where the first has sent one more byte since.
TEST_P(ServingRoom, TheConnectionLongestWithoutAByteMakesRoom) {
  const WaitingKind& kind = GetParam();
  ServingRun run = long_linger_run(L"room");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  const std::size_t longest = kind.nudge.empty() ? 0 : 1;
  auto holders = open_holders(run, port, kind, kMaxOpenConnections, longest + 1);
  if (!kind.nudge.empty()) {
    // Later than every other holder's bytes, and taken in before the new connection comes.
    ASSERT_TRUE(holders[0]->send(kind.nudge));
    ASSERT_TRUE(run.has_taken(holders[0]->local_port(), holders[0]->sent()));
  }

  // The place is free as soon as no handler of the ended one runs, not once its client has let go
  // (none does here) or its linger is over (30 s). With their replies unread, the connections
  // wait on their clients only once a reply has not moved for a second, and the server looks
  // again until one has not: 32 replies fill their sockets for seconds on a busy machine, and the
  // strand of the one chosen was seen to run only seconds after the choice, behind the
  // completions of the other replies' writes.
  EXPECT_EQ(new_connection_status(port, kind.reply_unread ? 120s : 15s), "HTTP/1.1 404 Not Found");
  // One chosen that took up work before it was asked keeps its place, and another is chosen: the
  // one ended is the last chosen.
  const auto chosen = run.chosen_for_room();
  ASSERT_FALSE(chosen.empty()) << "nobody was chosen to make room";
  const std::size_t ended = index_of(holders, chosen.back());
  ASSERT_LT(ended, holders.size()) << "the one chosen is no holder";
  if (kind.reply_unread) {
    // Which one it was is not pinned: a client sees its unread reply stop moving (its receive
    // buffer full) well before the server does (its send buffer full too), and on a busy machine
    // the server may still see the earliest ones move; one whose reply moved again after its
    // choice took up work. The others are not read: each has most of its 16 MiB still to come.
    // HTTP/2 closes such a connection at once, with its write pending, which Wine leaves pending
    // where Windows aborts it, so that its client need not see the end; and a read under such a
    // write was seen to keep it pending for good. So nobody is read there. Over HTTP/1 the write
    // is aborted and the sending side shut: the reply is cut by a FIN, never a reset.
    if (!kind.http2) {
      Peer& cut = *holders[ended];
      EXPECT_TRUE(cut.ends_within(60s)) << "holder " << ended;
      EXPECT_FALSE(cut.was_reset()) << "holder " << ended;
      EXPECT_FALSE(has_http1_reply(cut.received)) << "holder " << ended << " had its reply whole";
    }
    // The others are still served: the stop finds each of them (over HTTP/1, where the one ended
    // is gone by now, one chosen before that the server ended all the same would not be found).
    run.stop();
    std::string lost;
    EXPECT_TRUE(eventually([&] {
      lost = not_found_at_stop(run, holders, ended);
      return lost.empty();
    })) << "not found at the stop:"
        << lost;
    return;
  }
  EXPECT_EQ(chosen.size(), 1u) << "connections chosen to make room";
  EXPECT_EQ(ended, longest);
  const bool ends = holders[ended]->ends_within(30s);
  EXPECT_TRUE(ends) << "holder " << ended << " has not ended after 30 s";
  EXPECT_EQ(ended_of(holders, ended), "") << "the others ended";
  ASSERT_TRUE(ends);
  if (kind.http2) {
    const auto goaway = goaway_in(holders[ended]->received);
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
    EXPECT_TRUE(run.has_taken(busy.local_port(), busy.sent()));
    const WaitingKind idle = waiting_kinds()[0];
    auto holders = open_holders(run, port, idle, kMaxOpenConnections - 1, 1);

    EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(run.chosen_for_room(), std::vector{holders[0]->local_port()});
    EXPECT_TRUE(holders[0]->ends_within(15s));
    EXPECT_TRUE(busy.still_open());
    gate.released = true;
    if (http2) {
      EXPECT_TRUE(busy.read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s));
      EXPECT_EQ(h2_data_bytes(busy.received, 1), 100000u);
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
  EXPECT_EQ(run.chosen_for_room(), std::vector<std::uint16_t>{});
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
// each goes on reading what they send for its linger) are bounded as the open ones are: at most as
// many as there are places. So a client that opens connection after connection cannot make the
// server hold more and more of them; past the bound, a new connection waits until one has closed.
TEST(ServingRoomEnded, TheConnectionsEndedToMakeRoomAreBoundedWhileTheyLinger) {
  ServingRun run = long_linger_run(L"roomended");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // Idle after a reply: one ended closes as after a reply, and lingers.
  auto holders = open_holders(run, port, waiting_kinds()[1], kMaxOpenConnections);
  std::vector<std::uint16_t> holder_ports;
  for (const auto& h : holders) holder_ports.push_back(h->local_port());
  // Each one, once answered, is idle too: the oldest of all is ended for the next. One that has
  // given up its place no longer stands in the way of the next choice while it lingers: each new
  // connection ends a holder at once (had it waited for the linger of the one ended before it, it
  // would have waited 30 s).
  std::vector<std::unique_ptr<Peer>> later;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    auto& p = later.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p->send(kNowhere) && p->read_until(has_http1_reply, 15s)) << i;
  }
  EXPECT_EQ(run.chosen_for_room(), holder_ports);
  // Every holder lingers now: the next new connection waits until one of them has closed, here
  // once its client has gone.
  Peer past(port);
  ASSERT_TRUE(past.send(kNowhere));
  EXPECT_FALSE(past.read_until(has_http1_reply, 1s))
      << "served while as many as there are places lingered";
  EXPECT_EQ(run.chosen_for_room().size(), kMaxOpenConnections);
  holders[0].reset();
  EXPECT_TRUE(past.read_until(has_http1_reply, 15s));
  EXPECT_EQ(status_line(past.received), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(run.chosen_for_room().size(), kMaxOpenConnections + 1);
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
  auto holders = open_holders(run, port, waiting_kinds()[0], kMaxOpenConnections - 1);

  Peer fresh(port);
  ASSERT_TRUE(fresh.send(kNowhere));
  // Its body failed: the one ended is asked, and its handler goes on to the gate.
  ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
  EXPECT_FALSE(fresh.read_until(has_http1_reply, 2s)) << "served while a handler held the place";
  gate.released = true;
  EXPECT_TRUE(fresh.read_until(has_http1_reply, 15s));
  EXPECT_EQ(status_line(fresh.received), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(ended.ends_within(15s));
  EXPECT_EQ(run.chosen_for_room(), std::vector{ended.local_port()});
  EXPECT_EQ(ended_of(holders), "");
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
  ASSERT_TRUE(all_taken(run, holders));
  // No event shows that nothing ends them: they are given time. The server's time rules for a
  // connection are its linger and a reply's stall time: one of its timers put on a waiting
  // connection by mistake would have ended it well within this.
  std::this_thread::sleep_for(2 * kLingerTime + kReplyStallTime);
  std::string ended;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (!holders[i]->still_open()) ended += std::string(" ") + kinds[i % kinds.size()].name;
  }
  EXPECT_EQ(ended, "");
  // The last place is taken by this one: nobody is ended for it.
  EXPECT_EQ(new_connection_status(port, 30s), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(run.chosen_for_room().empty()) << "one was chosen to make room";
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
  // A reader that fell behind for a second on a busy machine may be chosen too, and keep its place
  // since its reply moved again before it was asked: the one ended is the last chosen.
  const auto chosen = run.chosen_for_room();
  EXPECT_TRUE(!chosen.empty() && chosen.back() == http1.local_port()) << chosen.size() << " chosen";
  reader2.join();
  EXPECT_TRUE(http2_whole) << http2.received.size() << " bytes";
  EXPECT_EQ(h2_data_bytes(http2.received, 1), kLong);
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
  auto holders = open_holders(run, port, waiting_kinds()[0], kMaxOpenConnections - 2);

  std::string status;
  std::jthread newcomer([&] { status = new_connection_status(port, 15s); });
  // Once the late one is chosen it is on its way out, asked or about to be, and its handler goes
  // on working for a second after its body fails.
  EXPECT_TRUE(eventually([&] { return !run.chosen_for_room().empty(); }));
  gate.released = true;  // the busy one's handler is done
  EXPECT_TRUE(busy.read_until(has_http1_reply, 30s));
  newcomer.join();
  EXPECT_EQ(status, "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(late.ends_within(15s));
  EXPECT_EQ(run.chosen_for_room(), std::vector{late.local_port()});
  EXPECT_TRUE(busy.still_open());
  EXPECT_EQ(ended_of(holders), "");
}

// A stop ends at once the connections ended to make room that still linger: it does not wait out
// their linger.
TEST(ServingRoomEnded, AStopEndsTheOnesThatLingerAtOnce) {
  ServingRun run = long_linger_run(L"roomstop");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  auto holders = open_holders(run, port, waiting_kinds()[1], kMaxOpenConnections);
  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(holders[0]->ends_within(15s));  // its client keeps its socket: it lingers
  holders.resize(1);                          // the others go
  // A stop that waited for it would take the 10 s of the drain.
  const auto asked = Clock::now();
  run.stop();
  run.join();
  EXPECT_LT(Clock::now() - asked, 3s);
}

// Which connection has gone longest without a byte counts from its accept for one that has sent
// nothing yet; and each one ended gives its place once, so that however many have been ended, a
// new connection ends one when every place is taken and none while one is free. (The others
// connect only once the server has taken the first holder's last byte.)
TEST(ServingRoomOrder, CountedFromTheAcceptAndEachPlaceGivenOnce) {
  ServingRun run(L"roomorder");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // The first idle after a keep-alive reply, the others idle before their first request.
  std::vector<std::unique_ptr<Peer>> holders = open_holders(run, port, waiting_kinds()[1], 1);
  auto others = open_holders(run, port, waiting_kinds()[0], kMaxOpenConnections - 1);
  for (auto& o : others) holders.push_back(std::move(o));
  std::vector<std::uint16_t> ports;
  for (const auto& h : holders) ports.push_back(h->local_port());
  // Each new connection stays open, idle after its reply.
  std::vector<std::unique_ptr<Peer>> fresh;
  auto served = [&] {
    auto& p = fresh.emplace_back(std::make_unique<Peer>(port));
    return p->send(kNowhere) && p->read_until(has_http1_reply, 15s) &&
           status_line(p->received) == "HTTP/1.1 404 Not Found";
  };
  // Which of them have ended, but for the one ended to make room.
  auto others_ended = [&](std::size_t ended) {
    const std::string new_ones = ended_of(fresh);
    return ended_of(holders, ended) + (new_ones.empty() ? "" : " new:" + new_ones);
  };
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[0]->ends_within(15s)) << "the one that sent its bytes first";
  EXPECT_EQ(run.chosen_for_room(), std::vector{ports[0]});
  EXPECT_EQ(others_ended(0), "");
  holders[0].reset();  // its client goes, and with it the connection
  ASSERT_TRUE(run.has_gone(ports[0]));
  // Every place is taken again.
  EXPECT_TRUE(served());
  EXPECT_TRUE(holders[1]->ends_within(15s));
  EXPECT_EQ(run.chosen_for_room(), (std::vector{ports[0], ports[1]}));
  EXPECT_EQ(others_ended(1), "");
  holders[1].reset();
  holders[2].reset();  // one place free, once the server has let go of it
  ASSERT_TRUE(run.has_gone(ports[2]));
  EXPECT_TRUE(served());
  EXPECT_EQ(run.chosen_for_room(), (std::vector{ports[0], ports[1]})) << "one ended for it";
  EXPECT_EQ(others_ended(2), "");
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
  auto holders = open_holders(run, port, waiting_kinds()[1], kMaxOpenConnections);
  holders[0]->received.clear();
  first = holders[0].get();

  EXPECT_EQ(new_connection_status(port, 15s), "HTTP/1.1 404 Not Found");
  const std::vector<std::uint16_t> first_two{holders[0]->local_port(), holders[1]->local_port()};
  EXPECT_EQ(run.chosen_for_room(), first_two);
  EXPECT_TRUE(holders[1]->ends_within(15s));
  gate.released = true;
  EXPECT_TRUE(holders[0]->read_until(has_http1_reply, 30s));
  EXPECT_EQ(status_line(holders[0]->received), "HTTP/1.1 200 OK");
  EXPECT_EQ(holders[0]->received.size() - holders[0]->received.find("\r\n\r\n") - 4, 100000u);
  EXPECT_EQ(run.chosen_for_room(), first_two);
  EXPECT_EQ(ended_of(holders, 1), "");
}

}  // namespace
}  // namespace corvane
