/*
 * Decides whether the client end of an accepted IPv4 loopback connection is held by a process of
 * the owner account. peer_belongs_to_owner reads both ends of the socket and the TCP owner table,
 * then hands them to client_row_belongs_to_owner. That function finds the client's own row and
 * compares that process's account SID with the owner's through same_sid. Every failure on the way
 * yields false: a non-IPv4 end, an unreadable table, no matching row, pid 0 or a failed account
 * lookup.
 */
#include "service/peer/owner_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "cli/process_owner_sid.h"

namespace corvane {
namespace {

// Folds ASCII only; bytes outside A to Z, non-ASCII ones included, compare as they are.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The IPv4 end a socket call reports, or nothing for a failure or another family.
template <typename Call>
bool ipv4_end(SOCKET socket, Call call, TcpEnd& end) {
  // Sized and aligned for any address family, so a larger address is still read and then refused
  // by its family.
  alignas(sockaddr_storage) char address[128] = {};
  int length = sizeof address;
  if (call(socket, reinterpret_cast<sockaddr*>(address), &length) != 0) return false;
  if (length < static_cast<int>(sizeof(sockaddr_in))) return false;
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  if (v4->sin_family != AF_INET) return false;
  std::memcpy(end.address.data(), &v4->sin_addr, 4);
  end.port = ntohs(v4->sin_port);
  return true;
}

}  // namespace

bool same_sid(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

bool client_row_belongs_to_owner(const std::vector<TcpOwnerRow>& rows, const TcpEnd& local,
                                 const TcpEnd& remote, const AccountOfProcess& account_of,
                                 std::string_view owner_sid) {
  for (const TcpOwnerRow& row : rows) {
    // The client's own socket: its local end is our remote end and the other way round.
    if (row.local != remote || row.remote != local) continue;
    // Pid 0 gives no, with no account lookup at all.
    if (row.pid == 0) return false;
    const Result<std::string> account = account_of(row.pid);
    return account.ok() && same_sid(*account, owner_sid);
  }
  return false;
}

bool peer_belongs_to_owner(std::uintptr_t connection, std::string_view owner_sid,
                           const TcpTableQuery& query) {
  const auto socket = static_cast<SOCKET>(connection);
  TcpEnd remote;
  TcpEnd local;
  // Both ends must be IPv4, the only family the owner table holds.
  if (!ipv4_end(socket, ::getpeername, remote) || !ipv4_end(socket, ::getsockname, local)) {
    return false;
  }
  const Result<std::vector<TcpOwnerRow>> rows = read_tcp_owner_rows(query);
  if (!rows.ok()) return false;
  return client_row_belongs_to_owner(*rows, local, remote, process_owner_sid, owner_sid);
}

}  // namespace corvane
