// A stop ends at once every connection that only waits on its client, whatever it waits for (the
// bytes that tell its protocol, a head or header block, the rest of a body, the next request, its
// client's end while it lingers), over either protocol: the run is over well before any drain or
// linger would have run out, and each client sees a clean end (a FIN, after a GOAWAY over HTTP/2,
// and a stream that only waited reset with CANCEL), never a reset, not even for what it sends
// after that end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "service/peer/http_connection.h"
#include "service/peer/http_server.h"
#include "serving_stop_kinds.h"
#include "serving_test_support.h"

namespace corvane {

// What the stop found a connection to be, as a failure names it.
void PrintTo(ConnectionPhase phase, std::ostream* out) {
  *out << (phase == ConnectionPhase::busy       ? "busy"
           : phase == ConnectionPhase::awaiting ? "awaiting"
                                                : "lingering");
}

namespace {

using namespace testing;  // the waiting clients, their bytes and the serving run

class ServingStop : public ::testing::TestWithParam<StopKind> {};

// Far longer than the bound of a stop below, so that a linger the stop cut short and one that ran
// out differ by many seconds on the busiest machine.
constexpr auto kLongLinger = 30s;

TEST_P(ServingStop, EndsEveryConnectionThatOnlyWaitsAtOnce) {
  const StopKind& kind = GetParam();
  ServingRun run(L"stopwaiting", kDrainLimit, {}, "S-1-5-21-1-2-3-1001", 2, &test_handler,
                 linger_of(kLongLinger));
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  std::vector<StopClient> clients;
  const TakenIn taken = [&](const Peer& p) { return run.has_taken(p.local_port(), p.sent()); };
  ASSERT_TRUE(kind.open(port, clients, taken));
  // The server has taken every connection and all that its client sent: each is in its state.
  for (const StopClient& c : clients) ASSERT_TRUE(taken(*c.peer));

  // A stop that waited for a client would take the 10 s of the drain, and one that waited out a
  // linger its 30 s. (The clients let go only once they have seen that no reset comes back.)
  const auto by = Clock::now() + 3s + kResetComesBackWithin;
  run.stop();
  expect_clean_ends(clients);
  run.join();
  EXPECT_LT(Clock::now(), by)
      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - by).count()
      << " ms late";
  ASSERT_TRUE(run.outcome() && *run.outcome());
}

INSTANTIATE_TEST_SUITE_P(WaitingKinds, ServingStop,
                         ::testing::ValuesIn(stop_kinds("/echo", true, "/large")),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler at work when the stop comes keeps its connection; once it goes on to wait for its
// body, the connection only waits on its client, and the stop ends it then: the body fails, no
// reply comes (nor, over HTTP/1, the 100 Continue its client waits for), and the client sees a
// clean end (over HTTP/2, the GOAWAY of the stop and then the stream reset with CANCEL).
TEST(ServingStopAtWork, AHandlerThatGoesOnToWaitForItsBodyEndsThen) {
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1");
    auto& gate = fresh_hold_gate();
    ServingRun run(L"stopatwork");
    const std::uint16_t port = run.wait_running();
    ASSERT_NE(port, 0);
    auto client = std::make_unique<Peer>(port);
    std::string http1 = http1_body_declared("/hold-then-read");
    http1.insert(http1.size() - 2, "Expect: 100-continue\r\n");
    ASSERT_TRUE(client->send(http2 ? h2_start() + h2_body_declared(1, "/hold-then-read") : http1));
    ASSERT_TRUE(eventually([&] { return gate.waiting == 1; }));
    run.stop();
    if (http2) {
      ASSERT_TRUE(
          client->read_until([](const std::string& b) { return goaway_in(b).has_value(); }, 15s));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client->still_open()) << "ended while its handler was at work";
    EXPECT_FALSE(run.finished());

    const auto released = Clock::now();
    gate.released = true;
    EXPECT_TRUE(client->ends_within(5s));
    EXPECT_FALSE(client->was_reset());
    for (const Frame& f : frames_of(client->received)) {
      EXPECT_FALSE(f.type == kHeaders && f.stream == 1) << "the request was answered";
    }
    if (http2) {
      const std::vector<StreamReset> cancelled{{1, NGHTTP2_CANCEL}};
      EXPECT_EQ(resets_in(client->received), cancelled);
    } else {
      EXPECT_EQ(client->received, "") << "the request was answered, or told to continue";
    }
    client.reset();
    run.join();
    EXPECT_LT(Clock::now() - released, 1s);
  }
}

// A stop that comes while an HTTP/1 reply is on its way out finds its connection busy, whether
// its handler read a body or not: the stop leaves its socket alone, where the cancel that ends a
// wait on the client would abort the write on Windows and cut the reply. (What such a cancel does
// to a write in progress differs between systems and Wine's versions, so the seam shows the state
// itself.) Then each reply goes out whole and its connection ends cleanly.
TEST(ServingStopAtWork, AReplyOnItsWayOutIsBusyAndGoesOutWhole) {
  ServingRun run(L"stopreplying");
  const std::uint16_t port = run.wait_running();
  ASSERT_NE(port, 0);
  // Both replies are longer than the sockets of both ends hold, so neither write can end while its
  // client does not read.
  struct Case {
    const char* what;
    std::string request;
    std::string body;  // of the reply
  };
  const std::string echoed(8 << 20, 'e');
  const Case cases[] = {
      {"GET /large", "GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::string(16 << 20, 'L')},
      {"POST /echo",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(echoed.size()) + "\r\n\r\n" + echoed,
       echoed},
  };
  std::vector<std::unique_ptr<Peer>> clients;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer& p = *clients.emplace_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(p.send(c.request));
    // The reply is on its way: its first piece has come.
    ASSERT_TRUE(eventually([&] { return p.available() > 0; }));
  }
  run.stop();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::uint16_t client_port = clients[i]->local_port();
    ASSERT_TRUE(eventually([&] { return run.found_at_stop(client_port).has_value(); }));
    EXPECT_EQ(*run.found_at_stop(client_port), ConnectionPhase::busy);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Peer& p = *clients[i];
    EXPECT_TRUE(p.ends_within(60s));
    EXPECT_FALSE(p.was_reset());
    EXPECT_EQ(status_line(p.received), "HTTP/1.1 200 OK");
    const std::size_t head_end = p.received.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_TRUE(p.received.compare(head_end + 4, std::string::npos, cases[i].body) == 0)
        << p.received.size() - head_end - 4 << " bytes of a body of " << cases[i].body.size();
  }
  clients.clear();
  run.join();
  ASSERT_TRUE(run.outcome() && *run.outcome());
}

}  // namespace
}  // namespace corvane
