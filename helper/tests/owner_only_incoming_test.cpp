#include "service/peer/owner_only_incoming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cli/process_owner_sid.h"
#include "loopback_pair.h"
#include "service/hub/log_buffer.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kPatience = std::chrono::seconds(60);

// The stream over a fresh loopback listener, pulled on a thread of its own until `stop()`.
class Incoming {
 public:
  explicit Incoming(std::string owner_sid)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()),
        incoming_(std::move(acceptor_), std::move(owner_sid)) {}
  ~Incoming() { stop(); }

  std::uint16_t port() const { return port_; }

  // Starts pulling: the first connection that comes out, or nullopt, lands in `result`.
  void start() {
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          result_ = co_await incoming_.next();
          done_ = true;
        },
        asio::detached);
    thread_ = std::thread([this] { io_.run_for(kPatience); });
  }
  // Closes the stream and waits for the pull to come back.
  void stop() {
    asio::post(io_, [this] { incoming_.close(); });
    if (thread_.joinable()) thread_.join();
  }

  bool done() const { return done_; }
  std::optional<tcp::socket>& result() { return result_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  OwnerOnlyIncoming incoming_;
  std::optional<tcp::socket> result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// What a client receives first: the byte count of recv, 0 at the end, -1 on a reset or time-out.
int first_receive(SOCKET client) {
  DWORD timeout_ms = 30000;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  char byte;
  const int got = recv(client, &byte, 1, 0);
  return got == SOCKET_ERROR ? -WSAGetLastError() : got;
}

TEST(OwnerOnlyIncoming, YieldsTheOwnersConnectionUnreadAndNotInheritable) {
  testing::Winsock winsock;
  const auto own = process_owner_sid(GetCurrentProcessId());
  ASSERT_TRUE(own.ok()) << own.error().message();
  Incoming incoming(*own);
  const SOCKET client = testing::loopback_client(incoming.port());
  ASSERT_NE(client, INVALID_SOCKET);
  ASSERT_EQ(send(client, "ping", 4, 0), 4);
  incoming.start();
  for (int i = 0; i < 600 && !incoming.done(); ++i) Sleep(100);
  incoming.stop();

  ASSERT_TRUE(incoming.result().has_value());
  tcp::socket& connection = *incoming.result();
  EXPECT_EQ(connection.remote_endpoint().port(), testing::local_port_of(client));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(
      reinterpret_cast<HANDLE>(static_cast<SOCKET>(connection.native_handle())), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  // Nothing of the request was consumed by the check.
  char request[4];
  EXPECT_EQ(asio::read(connection, asio::buffer(request)), 4u);
  EXPECT_EQ(std::string(request, 4), "ping");
  closesocket(client);
}

TEST(OwnerOnlyIncoming, RefusesOtherAccountsWithoutAByteAndLogsOnce) {
  testing::Winsock winsock;
  Incoming incoming("S-1-5-18");
  incoming.start();
  // Silent clients and clients that send a request alike: the connection ends with no reply.
  const char* requests[] = {"", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", "x"};
  for (const char* request : requests) {
    const SOCKET client = testing::loopback_client(incoming.port());
    ASSERT_NE(client, INVALID_SOCKET);
    const int length = static_cast<int>(std::strlen(request));
    if (length > 0) send(client, request, length, 0);
    const int got = first_receive(client);
    EXPECT_TRUE(got == 0 || got == -WSAECONNRESET || got == -WSAECONNABORTED)
        << "request '" << request << "': " << got;
    closesocket(client);
  }
  EXPECT_FALSE(incoming.done());  // refusals never end the stream
  incoming.stop();
  EXPECT_TRUE(incoming.done());
  EXPECT_FALSE(incoming.result().has_value());
  // Once closed, the system itself refuses new connections.
  EXPECT_EQ(testing::loopback_client(incoming.port()), INVALID_SOCKET);

  const std::string log = read_log_lines().text();
  const std::string line = "Helper refused a connection from an account other than its owner";
  std::size_t count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << log;
}

}  // namespace
}  // namespace corvane
