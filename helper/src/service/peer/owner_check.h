// Whether the process at the client end of an accepted loopback connection runs under the owner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "service/peer/tcp_owner_table.h"

namespace corvane {

// Yes only when the client end of `connection` (a connected socket) is held by a process of the
// account `owner_sid`. Every failure on the way means no, a table that cannot be read too. The
// service reads the system's table; a test gives a `query` that fails.
bool peer_belongs_to_owner(std::uintptr_t connection, std::string_view owner_sid,
                           const TcpTableQuery& query = query_system_tcp_table);

// The decision itself, from the two ends of the connection as this side sees them, the table and
// the account lookup: the first row that is the client's own socket decides.
using AccountOfProcess = std::function<Result<std::string>(std::uint32_t pid)>;
bool client_row_belongs_to_owner(const std::vector<TcpOwnerRow>& rows, const TcpEnd& local,
                                 const TcpEnd& remote, const AccountOfProcess& account_of,
                                 std::string_view owner_sid);

// String SIDs are equal when they have the same length and differ at most in the case of A to Z.
bool same_sid(std::string_view a, std::string_view b);

}  // namespace corvane
