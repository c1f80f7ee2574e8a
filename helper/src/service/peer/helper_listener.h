// The loopback listening socket of the service.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "common/error.h"

namespace corvane {

// A listening socket that is closed when this goes out of scope, unless it was handed on.
class ListenerSocket {
 public:
  ListenerSocket() = default;
  explicit ListenerSocket(SOCKET s) : socket_(s) {}
  ~ListenerSocket();
  ListenerSocket(ListenerSocket&& other) noexcept : socket_(other.release()) {}
  ListenerSocket& operator=(ListenerSocket&& other) noexcept;
  ListenerSocket(const ListenerSocket&) = delete;
  ListenerSocket& operator=(const ListenerSocket&) = delete;

  SOCKET get() const { return socket_; }
  SOCKET release() {
    SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// A non-inheritable, non-blocking IPv4 socket bound to 127.0.0.1 at `port` (0: the system picks
// one) and listening with a backlog of 128. Fails with "bind helper server: {}".
Result<ListenerSocket> open_helper_listener(std::uint16_t port = 0);

// The port the socket is bound to. Fails with "read helper server port: {}".
Result<std::uint16_t> bound_port(SOCKET s);

}  // namespace corvane
