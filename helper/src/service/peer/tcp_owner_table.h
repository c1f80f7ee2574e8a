// The system's IPv4 TCP table with the process that owns each row's socket.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/error.h"

namespace corvane {

// One end of a TCP connection.
struct TcpEnd {
  std::array<std::uint8_t, 4> address{};  // network byte order
  std::uint16_t port = 0;                 // host byte order
  friend bool operator==(const TcpEnd&, const TcpEnd&) = default;
};

// One row of the table, as the owner check uses it.
struct TcpOwnerRow {
  std::uint32_t pid = 0;  // the owning process as the table reports it; may be 0
  TcpEnd local;
  TcpEnd remote;
};

// Reads the whole IPv4 table anew; nothing of it is kept between calls.
Result<std::vector<TcpOwnerRow>> read_tcp_owner_rows();

// The one system call the reading makes, so that a table that keeps growing can be shown: fills
// `buffer` (null on the first call) of `*size` bytes, or answers 122 (insufficient buffer) with
// the size it needs in `*size`, or another system error code.
using TcpTableQuery = std::function<std::uint32_t(void* buffer, std::uint32_t* size)>;
Result<std::vector<TcpOwnerRow>> read_tcp_owner_rows(const TcpTableQuery& query);

// That call as the system answers it: GetExtendedTcpTable for IPv4 rows with their owning pids.
std::uint32_t query_system_tcp_table(void* buffer, std::uint32_t* size);

}  // namespace corvane
