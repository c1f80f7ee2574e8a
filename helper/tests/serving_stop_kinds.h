// The ways a connection only waits on its client when a stop comes, each brought about by clients
// of its own, and what every client is to see of the stop: a clean end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

#include "service/peer/http_server.h"
#include "waiting_clients.h"

namespace corvane::testing {

struct StopClient {
  std::unique_ptr<Peer> peer;
  bool goaway = false;  // its end comes after a GOAWAY
  // Ended before the stop, and its client keeps its socket: the stop closes it.
  bool lingers = false;
  // The HTTP/2 stream that only waits on its client, which the stop resets with CANCEL.
  std::optional<std::uint32_t> cancelled = std::nullopt;
};

// Waits until the server has taken in all that the peer has sent; false when it does not.
using TakenIn = std::function<bool(const Peer&)>;

struct StopKind {
  const char* name;
  // Opens the clients on `port` and brings their connections into the state; false when the
  // server did not play along. Where the state depends on the order in which the server took the
  // clients' bytes, `taken` tells when it has.
  std::function<bool(std::uint16_t, std::vector<StopClient>&, const TakenIn& taken)> open;
};

inline void PrintTo(const StopKind& kind, std::ostream* out) { *out << kind.name; }

inline const WaitingKind& waiting_kind(const std::vector<WaitingKind>& kinds,
                                       std::string_view name) {
  return *std::find_if(kinds.begin(), kinds.end(),
                       [&](const WaitingKind& k) { return k.name == name; });
}

// `body_path` names a route that reads its request body; `with_room` adds the connections ended
// to make room, which take every place of the server; `long_path`, where there is one, names a
// route whose reply is longer than a client's first window (65,535 bytes).
inline std::vector<StopKind> stop_kinds(std::string_view body_path, bool with_room,
                                        std::string_view long_path = {}) {
  auto single = [](const char* name, bool goaway, bool lingers, std::function<bool(Peer&)> open,
                   std::optional<std::uint32_t> cancelled = std::nullopt) {
    return StopKind{name,
                    [=](std::uint16_t port, std::vector<StopClient>& clients, const TakenIn&) {
                      auto& c = clients.emplace_back(
                          StopClient{std::make_unique<Peer>(port), goaway, lingers, cancelled});
                      return c.peer->connected() && open(*c.peer);
                    }};
  };
  std::vector<StopKind> kinds;
  const std::vector<WaitingKind> waiting = waiting_kinds(body_path);
  // Every way in which a connection that makes room waits on its client, but for a reply that is
  // on its way out: the stop lets that one finish.
  for (const WaitingKind& k : waiting) {
    if (!k.replying) {
      kinds.push_back(single(k.name, k.http2, false, k.open,
                             k.stream_open ? std::optional<std::uint32_t>(1) : std::nullopt));
    }
  }
  auto answered = [](std::string request) {
    return [request](Peer& p) { return p.send(request) && p.read_until(has_http1_reply, 30s); };
  };
  auto answered_and_ended = [answered](std::string request) {
    return [a = answered(request)](Peer& p) { return a(p) && p.ends_within(30s); };
  };
  // The start of the next head came with the request before it, so the read buffer holds it when
  // the reply is out; one more byte after the reply shows the server in the read of its rest.
  kinds.push_back(single("Http1PipelinedHeadTricklingIn", false, false, [](Peer& p) {
    return p.send(kNowhere + "GET /now") && p.read_until(has_http1_reply, 30s) && p.send("h");
  }));
  // The server reads past the body that the route left unread, and the client is slow to send it.
  kinds.push_back(single("Http1BodyLeftUnreadComesSlowly", false, false,
                         answered("POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Length: 100\r\n\r\n0123456789")));
  // Over HTTP/2, a request answered before its body, which never comes: its stream stays open.
  auto h2_answered_before_its_body = [single](const char* name, std::string method) {
    return single(
        name, true, false,
        [method](Peer& p) {
          return p.send(h2_start() + h2_request(1, "/nowhere", method, true)) &&
                 p.read_until([](const std::string& b) { return has_h2_reply(b, 1); }, 30s);
        },
        1);
  };
  kinds.push_back(h2_answered_before_its_body("Http2BodyLeftUnread", "POST"));
  // A reply without a body, its END_STREAM on its HEADERS frame.
  kinds.push_back(h2_answered_before_its_body("Http2HeadAnsweredBodyNeverSent", "HEAD"));
  // A reply on its way out that its client resets once the reply has filled its window, beside a
  // stream that only waits (a body declared and never sent): nothing is owed any more, and the stop
  // resets that stream.
  if (!long_path.empty()) {
    kinds.push_back(single(
        "Http2ReplyResetByItsClientBesideABodyNeverSent", true, false,
        [long_path = std::string(long_path), body_path = std::string(body_path)](Peer& p) {
          return p.send(h2_start() + h2_request(1, long_path) + h2_body_declared(3, body_path)) &&
                 p.read_until([](const std::string& b) { return h2_data_bytes(b, 1) == 65535; },
                              30s) &&
                 p.send(H2RawClient::reset_frame(1));
        },
        3));
  }
  // Lingering after the last reply or GOAWAY, with the client's socket kept open.
  kinds.push_back(single(
      "Http1LingeringAfterConnectionClose", false, true,
      answered_and_ended("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")));
  kinds.push_back(single("Http1LingeringAfterAnHttp10Reply", false, true,
                         answered_and_ended("GET /nowhere HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")));
  kinds.push_back(single("Http1LingeringAfterABodyTooLongToReadPast", false, true,
                         answered_and_ended("POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Length: 1000000\r\n\r\n")));
  kinds.push_back(single("Http2LingeringAfterItsClientsGoaway", false, true, [](Peer& p) {
    return p.send(h2_start() + H2RawClient::frame(kGoaway, 0, 0, std::string(8, '\0'))) &&
           p.ends_within(30s);
  }));
  // DATA on stream 0 is a connection error: the server answers with a GOAWAY.
  kinds.push_back(single("Http2LingeringAfterAReceiveError", true, true, [](Peer& p) {
    return p.send(h2_start() + H2RawClient::frame(kData, 0, 0, "x")) && p.ends_within(30s) &&
           goaway_in(p.received);
  }));
  if (with_room) {
    // Every place is taken by idle connections, and a new one ends the first of them, which
    // lingers; the stop ends the others and the new one too. Each holder has had its answer before
    // the next one connects, so the server surely has the first one's last byte before any other;
    // and every holder is idle once the server has taken all that it sent.
    auto room = [](WaitingKind holder) {
      return [holder](std::uint16_t port, std::vector<StopClient>& clients, const TakenIn& taken) {
        for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
          auto& c = clients.emplace_back(StopClient{std::make_unique<Peer>(port), holder.http2});
          if (!c.peer->connected() || !holder.open(*c.peer)) return false;
        }
        for (const StopClient& c : clients) {
          if (!taken(*c.peer)) return false;
        }
        auto& fresh = clients.emplace_back(StopClient{std::make_unique<Peer>(port)});
        if (!fresh.peer->send(kNowhere) || !fresh.peer->read_until(has_http1_reply, 30s)) {
          return false;
        }
        clients[0].lingers = true;
        return clients[0].peer->ends_within(30s);
      };
    };
    kinds.push_back({"Http1LingeringAfterMakingRoom",
                     room(waiting_kind(waiting, "Http1IdleAfterAKeepAliveReply"))});
    kinds.push_back({"Http2LingeringAfterMakingRoom",
                     room(waiting_kind(waiting, "Http2IdleAfterAnAnsweredRequest"))});
  }
  return kinds;
}

// How long a client that sends after its server's end gives the reset that a closed socket
// answers with to come back (over the loopback it comes at once).
inline constexpr auto kResetComesBackWithin = 1s;

// Each client sees the end of its connection, a FIN rather than a reset, after a GOAWAY where it
// speaks HTTP/2 and the reset of the stream that only waited. Those that the stop ended linger: a
// byte their clients send after the end is read and dropped, where a bare close would answer it
// with a reset, which the client's socket then shows by refusing the next byte. Then each client
// lets go of its socket, as a client does that sees its server's end, but for the ones that
// lingered before the stop, which keep theirs (the stop closed their connections at once).
// `sends_after_the_end` false leaves out the byte after the end: where the linger is the product's
// 2 s, a busy machine could make that byte come after the linger has rightly run out.
inline void expect_clean_ends(std::vector<StopClient>& clients, bool sends_after_the_end = true) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    Peer& p = *clients[i].peer;
    EXPECT_TRUE(p.ends_within(5s));
    EXPECT_FALSE(p.was_reset());
    if (clients[i].goaway) {
      EXPECT_TRUE(goaway_in(p.received));
    }
    std::vector<StreamReset> resets;
    if (clients[i].cancelled) resets.push_back({*clients[i].cancelled, NGHTTP2_CANCEL});
    EXPECT_EQ(resets_in(p.received), resets);
  }
  if (sends_after_the_end) {
    for (StopClient& c : clients) {
      if (!c.lingers) {
        EXPECT_TRUE(c.peer->send("x"));
      }
    }
    std::this_thread::sleep_for(kResetComesBackWithin);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].lingers) continue;
    if (sends_after_the_end) {
      EXPECT_TRUE(clients[i].peer->send("x")) << "client " << i << " was reset after its end";
    }
    clients[i].peer.reset();
  }
}

}  // namespace corvane::testing
