// A TCP connection on 127.0.0.1 made with plain sockets: a listener, a client and the accepted end.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace corvane::testing {

inline std::uint16_t local_port_of(SOCKET s) {
  sockaddr_in end{};
  int length = sizeof end;
  getsockname(s, reinterpret_cast<sockaddr*>(&end), &length);
  return ntohs(end.sin_port);
}

// A listening socket on 127.0.0.1 at a port the system picks.
inline SOCKET loopback_listener() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&end), sizeof end);
  listen(s, 16);
  return s;
}

// A client socket connected to 127.0.0.1:port.
inline SOCKET loopback_client(std::uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

}  // namespace corvane::testing
