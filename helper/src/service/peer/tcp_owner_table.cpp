#include "service/peer/tcp_owner_table.h"

#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <cstring>

namespace corvane {
namespace {

constexpr int kMaxCalls = 5;
constexpr std::size_t kRowSize = 24;

std::uint32_t read_u32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A row's end: the address as the table holds it (network byte order), the port from the low 16
// bits of its word, also in network byte order there.
TcpEnd decode_end(const std::uint8_t* address, const std::uint8_t* port) {
  TcpEnd end;
  std::memcpy(end.address.data(), address, 4);
  end.port = static_cast<std::uint16_t>((port[0] << 8) | port[1]);
  return end;
}

}  // namespace

Result<std::vector<TcpOwnerRow>> read_tcp_owner_rows(const TcpTableQuery& query) {
  std::uint32_t size = 0;
  std::vector<std::uint32_t> buffer;  // 32-bit words keep the table aligned
  std::uint32_t status = query(nullptr, &size);
  for (int calls = 1; status == ERROR_INSUFFICIENT_BUFFER; ++calls) {
    if (calls == kMaxCalls) return Error("the TCP table kept growing");
    buffer.assign((std::size_t{size} + 3) / 4, 0);
    status = query(buffer.data(), &size);
  }
  if (status != NO_ERROR) return Error::os(status);

  std::vector<TcpOwnerRow> rows;
  const std::size_t bytes = buffer.size() * 4;
  if (bytes < 4) return rows;
  const auto* table = reinterpret_cast<const std::uint8_t*>(buffer.data());
  // Never trust the count beyond the bytes actually held.
  const std::size_t count = std::min<std::size_t>(read_u32(table), (bytes - 4) / kRowSize);
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* row = table + 4 + i * kRowSize;
    rows.push_back(TcpOwnerRow{read_u32(row + 20), decode_end(row + 4, row + 8),
                               decode_end(row + 12, row + 16)});
  }
  return rows;
}

std::uint32_t query_system_tcp_table(void* buffer, std::uint32_t* size) {
  DWORD length = *size;
  const DWORD status =
      GetExtendedTcpTable(buffer, &length, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  *size = length;
  return status;
}

Result<std::vector<TcpOwnerRow>> read_tcp_owner_rows() {
  return read_tcp_owner_rows(query_system_tcp_table);
}

}  // namespace corvane
