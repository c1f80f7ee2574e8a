/*
 * Opens the service's listening socket on the IPv4 loopback address and reads back which port it
 * got. Each failing step returns its Winsock error through bind_error, and the ListenerSocket
 * going out of scope closes a half-made socket on every such return.
 */
#include "service/peer/helper_listener.h"

#include <ws2tcpip.h>

#include "common/os_error.h"

namespace corvane {
namespace {

Error bind_error(int code) {
  return Error("bind helper server: " + os_error_text(static_cast<std::uint32_t>(code)));
}

// Sockets need Winsock started; the run time's sockets start it too, this covers the first call.
bool start_winsock() {
  // The lambda runs once per process and its result is kept, so a failed startup is not retried by
  // later calls.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

ListenerSocket::~ListenerSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

ListenerSocket& ListenerSocket::operator=(ListenerSocket&& other) noexcept {
  if (this != &other) {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = other.release();
  }
  return *this;
}

Result<ListenerSocket> open_helper_listener(std::uint16_t port) {
  if (!start_winsock()) return bind_error(WSAGetLastError());
  // Never inherited: no socket of the service may reach the core.
  ListenerSocket listener(WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (listener.get() == INVALID_SOCKET) return bind_error(WSAGetLastError());
  u_long non_blocking = 1;
  if (ioctlsocket(listener.get(), FIONBIO, &non_blocking) != 0) {
    return bind_error(WSAGetLastError());
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return bind_error(WSAGetLastError());
  }
  if (listen(listener.get(), 128) != 0) return bind_error(WSAGetLastError());
  return listener;
}

Result<std::uint16_t> bound_port(SOCKET s) {
  // 128 bytes aligned as sockaddr_storage hold either family's address; getsockname sets length to
  // what it wrote.
  alignas(sockaddr_storage) unsigned char storage[128] = {};
  int length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(storage);
  if (getsockname(s, address, &length) != 0) {
    return Error("read helper server port: " +
                 os_error_text(static_cast<std::uint32_t>(WSAGetLastError())));
  }
  // When port 0 was given to bind, this is where the port the system chose is read back, converted
  // from network byte order.
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return Error("read helper server port: the bound address is neither IPv4 nor IPv6");
}

}  // namespace corvane
