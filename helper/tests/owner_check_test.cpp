#include "service/peer/owner_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/process_owner_sid.h"
#include "common/os_error.h"
#include "loopback_pair.h"
#include "service/peer/tcp_owner_table.h"

namespace corvane {
namespace {

TcpEnd end(std::uint8_t last, std::uint16_t port) { return TcpEnd{{127, 0, 0, last}, port}; }

// The connection as the server sees it: local 127.0.0.1:8000, remote (the client) 127.0.0.1:50000.
const TcpEnd kServer = end(1, 8000);
const TcpEnd kClient = end(1, 50000);
const std::string kOwner = "S-1-5-21-1000-2000-3000-1001";

TEST(ClientRowBelongsToOwner, FirstClientRowDecides) {
  const std::map<std::uint32_t, Result<std::string>> accounts = {
      {10, kOwner},
      {20, std::string("S-1-5-18")},
      {30, Error::os(5)},
      {40, std::string("s-1-5-21-1000-2000-3000-1001")},
  };
  const AccountOfProcess account_of = [&](std::uint32_t pid) -> Result<std::string> {
    const auto it = accounts.find(pid);
    return it == accounts.end() ? Result<std::string>(Error::os(87)) : it->second;
  };
  const TcpOwnerRow client_of_owner{10, kClient, kServer};
  const TcpOwnerRow server_side{10, kServer, kClient};
  struct Case {
    const char* name;
    std::vector<TcpOwnerRow> rows;
    bool expected;
  };
  const Case cases[] = {
      {"client row of the owner", {server_side, client_of_owner}, true},
      {"no rows", {}, false},
      {"only the server's own row", {server_side}, false},
      {"pid 0 before a matching row", {{0, kClient, kServer}, client_of_owner}, false},
      {"other account before a matching row", {{20, kClient, kServer}, client_of_owner}, false},
      {"account unreadable", {{30, kClient, kServer}}, false},
      {"unknown process", {{99, kClient, kServer}}, false},
      {"owner in lower case", {{40, kClient, kServer}}, true},
      {"other client port", {{10, end(1, 50001), kServer}}, false},
      {"other client address", {{10, end(2, 50000), kServer}}, false},
      {"other server port", {{10, kClient, end(1, 8001)}}, false},
      {"other server address", {{10, kClient, end(2, 8000)}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_row_belongs_to_owner(c.rows, kServer, kClient, account_of, kOwner), c.expected)
        << c.name;
  }
}

TEST(SameSid, FoldsOnlyAsciiLettersAndNeedsEqualLength) {
  struct Case {
    std::string a;
    std::string b;
    bool expected;
  };
  const Case cases[] = {
      {"S-1-5-18", "S-1-5-18", true},
      {"S-1-5-18", "s-1-5-18", true},
      {"S-1-5-21-AbZ", "s-1-5-21-aBz", true},
      {"S-1-5-18", "S-1-5-180", false},
      {"S-1-5-18", "S-1-5-1", false},
      {"S-1-5-18", "", false},
      {"", "", true},
      {"S-1-5-18", "S-1-5-19", false},
      // Only A to Z fold: the UTF-8 bytes of U+00C4 and U+00E4 differ.
      {"S-1-\xC3\x84", "S-1-\xC3\xA4", false},
      {"S-1-@", "S-1-`", false},
      {"S-1-[", "S-1-{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_sid(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// A table in the system's layout: a count, then 24-byte rows.
std::vector<std::uint8_t> table_bytes(std::uint32_t count,
                                      const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(4 + words.size() * 4);
  std::memcpy(bytes.data(), &count, 4);
  std::memcpy(bytes.data() + 4, words.data(), words.size() * 4);
  return bytes;
}

TEST(ReadTcpOwnerRows, DecodesTheSystemLayout) {
  // Ports sit in network order in the low 16 bits; the upper bits are ignored.
  const auto bytes = table_bytes(2, {5, 0x0100007F, 0xABCD901F, 0x0200007F, 0x50C3, 1234,  //
                                     2, 0x0A00000A, 0x0000BB01, 0, 0, 0});
  int calls = 0;
  const auto rows = read_tcp_owner_rows([&](void* buffer, std::uint32_t* size) -> std::uint32_t {
    ++calls;
    if (!buffer || *size < bytes.size()) {
      *size = static_cast<std::uint32_t>(bytes.size());
      return 122;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return 0;
  });
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(rows->size(), 2u);
  const TcpOwnerRow& a = (*rows)[0];
  EXPECT_EQ(a.pid, 1234u);
  EXPECT_EQ(a.local, end(1, 8080));
  EXPECT_EQ(a.remote, end(2, 50000));
  const TcpOwnerRow& b = (*rows)[1];
  EXPECT_EQ(b.pid, 0u);
  EXPECT_EQ(b.local, (TcpEnd{{10, 0, 0, 10}, 443}));
  EXPECT_EQ(b.remote, (TcpEnd{{0, 0, 0, 0}, 0}));
}

TEST(ReadTcpOwnerRows, GivesUpAfterFiveCallsOfAGrowingTable) {
  int calls = 0;
  std::vector<std::uint32_t> sizes;
  const auto rows = read_tcp_owner_rows([&](void*, std::uint32_t* size) -> std::uint32_t {
    sizes.push_back(*size);
    *size = 4 + 24 * static_cast<std::uint32_t>(++calls) + 1;
    return 122;
  });
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "the TCP table kept growing");
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{0, 29, 53, 77, 101}));
}

TEST(ReadTcpOwnerRows, OtherFailuresAndAnEmptyTable) {
  const auto failed =
      read_tcp_owner_rows([](void*, std::uint32_t*) -> std::uint32_t { return 87; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), os_error_text(87));
  EXPECT_EQ(failed.error().os_code(), 87);

  const auto empty = read_tcp_owner_rows([](void* buffer, std::uint32_t* size) -> std::uint32_t {
    if (!buffer) {
      *size = 4;
      return 122;
    }
    return 0;  // the zero-filled buffer is a table of no rows
  });
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The checks on a real connection need the test prefix's TCP table with owners.
class RealConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = testing::loopback_listener();
    port_ = testing::local_port_of(listener_);
    client_ = testing::loopback_client(port_);
    ASSERT_NE(client_, INVALID_SOCKET);
    accepted_ = accept(listener_, nullptr, nullptr);
    ASSERT_NE(accepted_, INVALID_SOCKET);
  }
  void TearDown() override {
    for (SOCKET s : {accepted_, client_, listener_}) closesocket(s);
  }

  testing::Winsock winsock_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  SOCKET accepted_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

TEST_F(RealConnection, TableHoldsTheClientRowWithItsProcess) {
  const auto rows = read_tcp_owner_rows();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  const TcpEnd client = end(1, testing::local_port_of(client_));
  const TcpEnd server = end(1, port_);
  int found = 0;
  for (const TcpOwnerRow& row : *rows) {
    if (row.local == client && row.remote == server) {
      ++found;
      EXPECT_EQ(row.pid, GetCurrentProcessId());
    }
  }
  EXPECT_EQ(found, 1);
}

TEST_F(RealConnection, PeerOfTheOwnAccountBelongsToOwner) {
  const auto own = process_owner_sid(GetCurrentProcessId());
  ASSERT_TRUE(own.ok()) << own.error().message();
  std::string upper = *own;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower = *own;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  EXPECT_TRUE(peer_belongs_to_owner(accepted_, *own));
  EXPECT_TRUE(peer_belongs_to_owner(accepted_, lower));
  EXPECT_FALSE(peer_belongs_to_owner(accepted_, "S-1-5-18"));
  EXPECT_FALSE(peer_belongs_to_owner(accepted_, *own + "0"));
  // Not a connected socket: no ends to look up.
  EXPECT_FALSE(peer_belongs_to_owner(listener_, *own));
}

// A table that cannot be read lets nobody in, not even the owner's client whose row the system's
// table holds (the first case shows it). The failing queries fill the buffer with the system's
// table all the same, so that a check which used those rows despite the failure would let the
// client in.
TEST_F(RealConnection, PeerOfTheOwnAccountIsRefusedWhenTheTableCannotBeRead) {
  const auto own = process_owner_sid(GetCurrentProcessId());
  ASSERT_TRUE(own.ok()) << own.error().message();
  int calls = 0;
  bool filled = false;  // whether a call got the whole table into its buffer
  const TcpTableQuery system = [&](void* buffer, std::uint32_t* size) -> std::uint32_t {
    ++calls;
    const std::uint32_t status = query_system_tcp_table(buffer, size);
    filled = filled || (buffer != nullptr && status == NO_ERROR);
    return status;
  };
  struct Case {
    const char* name;
    TcpTableQuery query;
    bool belongs;
    int calls;  // 0: as many as the system's table takes
    bool filled;
  };
  const Case cases[] = {
      {"the system's table", system, true, 0, true},
      {"the size query fails",
       [&](void*, std::uint32_t*) -> std::uint32_t {
         ++calls;
         return ERROR_INVALID_PARAMETER;
       },
       false, 1, false},
      {"the call that filled the table fails",
       [&](void* buffer, std::uint32_t* size) -> std::uint32_t {
         const std::uint32_t status = system(buffer, size);
         return status == NO_ERROR ? ERROR_INVALID_PARAMETER : status;
       },
       false, 0, true},
      {"the table is larger at each of the five calls",
       [&](void* buffer, std::uint32_t* size) -> std::uint32_t {
         const std::uint32_t given = *size;
         const std::uint32_t status = system(buffer, size);
         if (status != NO_ERROR && status != ERROR_INSUFFICIENT_BUFFER) return status;
         *size = std::max(*size, given) + 24;  // a row more than this call had room for
         return ERROR_INSUFFICIENT_BUFFER;
       },
       false, 5, true},
  };
  for (const Case& c : cases) {
    calls = 0;
    filled = false;
    EXPECT_EQ(peer_belongs_to_owner(accepted_, *own, c.query), c.belongs) << c.name;
    if (c.calls != 0) {
      EXPECT_EQ(calls, c.calls) << c.name;
    }
    EXPECT_EQ(filled, c.filled) << c.name;
  }
}

// The system's table changes between any two reads while other programs connect: here a thread
// opens connections all the while, so that every read of the table holds more rows than the one
// before. The size query and the read of the table that follows it must still agree, as they do
// on Windows, where both take microseconds, and the owner's client be found every time.
TEST_F(RealConnection, PeerOfTheOwnAccountBelongsToOwnerWhileConnectionsKeepComing) {
  const auto own = process_owner_sid(GetCurrentProcessId());
  ASSERT_TRUE(own.ok()) << own.error().message();
  constexpr std::size_t kMaxOthers = 600;  // connections; both of their ends are ours
  std::atomic<bool> checked{false};
  std::atomic<std::size_t> opened{0};
  std::atomic<bool> ended{false};
  std::thread others([&] {
    const SOCKET listener = testing::loopback_listener();
    const std::uint16_t port = testing::local_port_of(listener);
    std::vector<SOCKET> ends;
    while (!checked && opened < kMaxOthers) {
      const SOCKET client = testing::loopback_client(port);
      if (client == INVALID_SOCKET) break;
      ends.push_back(client);
      ends.push_back(accept(listener, nullptr, nullptr));
      ++opened;
      Sleep(2);  // a steady stream through all the reads of the check rather than one burst
    }
    // Reset rather than closed: no TIME_WAIT rows are left in the table every prefix shares.
    for (SOCKET s : ends) {
      const linger reset{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
      closesocket(s);
    }
    closesocket(listener);
    ended = true;
  });
  // Checks only once the table is growing.
  while (opened < 10 && !ended) Sleep(1);
  int refused = 0;
  for (int i = 0; i < 3; ++i) refused += peer_belongs_to_owner(accepted_, *own) ? 0 : 1;
  const std::size_t opened_while_checking = opened;
  checked = true;
  others.join();
  EXPECT_EQ(refused, 0) << opened_while_checking << " connections opened meanwhile";
}

}  // namespace
}  // namespace corvane
