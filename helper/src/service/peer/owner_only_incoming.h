// The stream of accepted connections that the serving run pulls from: only connections whose
// client process runs under the owner account come out of it; every other one is closed before a
// byte of it is read or written.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <string>

namespace corvane {

class OwnerOnlyIncoming {
 public:
  // Takes the listening socket (bound to 127.0.0.1, listening) and the owner's string SID.
  // Accepted sockets are registered with `connection_executor`, so the connections can be served
  // by other threads than the one that pulls from this stream; by default the listener's executor.
  OwnerOnlyIncoming(boost::asio::ip::tcp::acceptor listener, std::string owner_sid);
  OwnerOnlyIncoming(boost::asio::ip::tcp::acceptor listener, std::string owner_sid,
                    boost::asio::any_io_executor connection_executor);
  // Closes the listener. Call close() and let a pending next() come back before dropping it.
  ~OwnerOnlyIncoming();
  OwnerOnlyIncoming(const OwnerOnlyIncoming&) = delete;
  OwnerOnlyIncoming& operator=(const OwnerOnlyIncoming&) = delete;

  // Waits for the next connection that passed the owner check. Accept failures (logged, then a
  // 1-second pause) and refused connections (closed unread) are handled inside; they never end the
  // wait. The socket comes back non-inheritable, so no child process (the core) receives it.
  // Gives nullopt only after close(): the stream itself has no end and no error.
  // One next() at a time; it never throws.
  boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> next();

  // Stops accepting: closes the listening socket (new connection attempts are refused by the
  // system from then on) and cancels a pending pause, so a pending next() returns nullopt at once.
  // Safe to call more than once, from the thread that pulls from the stream.
  void close();

 private:
  boost::asio::ip::tcp::acceptor listener_;
  std::string owner_sid_;
  boost::asio::any_io_executor connection_executor_;
  // Present only between an accept failure and the end of its pause.
  std::optional<boost::asio::steady_timer> back_off_;
  bool closed_ = false;
};

}  // namespace corvane
