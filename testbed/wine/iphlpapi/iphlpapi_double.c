/* A stand-in iphlpapi.dll for the Wine test prefix.
 *
 * Wine keeps sockets inside wineserver, so its TCP table names no owning process: every row says
 * pid 0. This stand-in builds the IPv4 table with owners itself. The rows (both ends, state) come
 * from the kernel's table, which Wine shows as Z:\proc\net\tcp. The owners come from the handles of
 * every process: each handle is duplicated into this process and asked for its local end with
 * getsockname (Wine answers that on a duplicated socket; getpeername fails with WSAENOTSOCK), and
 * a row belongs to the process holding a TCP socket with the row's local end. Ends that no Wine
 * process holds (Linux programs, closed sockets) keep pid 0, as on Windows.
 *
 * The other functions that Wine's own DLLs of the process take from iphlpapi (ws2_32 loads these
 * four when it first needs them) are passed on to Wine's builtin. */
#include <iphlpapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

typedef struct {
  USHORT pid;
  USHORT back_trace_index;
  UCHAR object_type;
  UCHAR attributes;
  USHORT handle;
  PVOID object;
  ULONG access;
} handle_entry;

typedef struct {
  ULONG count;
  handle_entry handles[1];
} handle_list;

/* What the last walk saw, for the trace (below). */
typedef struct {
  unsigned pieces, kernel_bytes, kernel_rows, handles, file_handles, open_failed, dup_failed,
      owners;
} walk_counts;
static walk_counts counts;

typedef LONG(WINAPI* query_system_fn)(ULONG, PVOID, ULONG, PULONG);
typedef LONG(WINAPI* query_file_fn)(HANDLE, PVOID, PVOID, ULONG, ULONG);

/* True for a handle of a file object opened for asynchronous I/O, as every socket is. Only those
 * are asked for a socket address: a request on a synchronous file object (a pipe, a console, a
 * device) can wait behind the I/O that the owning process has in progress on it. */
static BOOL is_asynchronous_file(HANDLE handle) {
  static query_file_fn query;
  ULONG_PTR status_block[2];
  ULONG mode = 0;
  if (!query)
    query = (query_file_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                 "NtQueryInformationFile");
  /* 16: FileModeInformation; 0x30: FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT */
  return query && query(handle, status_block, &mode, sizeof mode, 16) == 0 && !(mode & 0x30);
}

typedef struct {
  DWORD pid;
  DWORD address; /* network byte order, as in the table */
  DWORD port;    /* network byte order in the low 16 bits, as in the table */
} socket_owner;

/* The system's handle list (information class 16), or NULL; free() it. */
static handle_list* read_handles(void) {
  query_system_fn query = (query_system_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                                 "NtQuerySystemInformation");
  ULONG size = 1 << 16;
  if (!query) return NULL;
  for (;;) {
    handle_list* list = malloc(size);
    ULONG needed = 0;
    LONG status;
    if (!list) return NULL;
    status = query(16, list, size, &needed);
    if (status == 0) return list;
    free(list);
    if (status != (LONG)0xC0000004L /* STATUS_INFO_LENGTH_MISMATCH */ || size > (1u << 28))
      return NULL;
    size = needed > size ? needed + 4096 : size * 2;
  }
}

/* Every IPv4 TCP socket of every process, by its local end. Only file objects are duplicated: a
 * socket of our own, made for the purpose, tells which object type that is. */
static socket_owner* read_socket_owners(size_t* count) {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  handle_list* list = read_handles();
  socket_owner* owners;
  size_t n = 0;
  ULONG i;
  HANDLE process = NULL;
  DWORD process_id = 0;
  BOOL tried = FALSE;
  int file_type = -1;
  *count = 0;
  if (list && probe != INVALID_SOCKET) {
    for (i = 0; i < list->count; ++i) {
      if (list->handles[i].pid == (USHORT)GetCurrentProcessId() &&
          list->handles[i].handle == (USHORT)probe)
        file_type = list->handles[i].object_type;
    }
  }
  if (probe != INVALID_SOCKET) closesocket(probe);
  if (!list) return NULL;
  counts.handles = list->count;
  owners = calloc(list->count + 1, sizeof *owners);
  for (i = 0; owners && i < list->count; ++i) {
    const handle_entry* e = &list->handles[i];
    HANDLE dup = NULL;
    struct sockaddr_in end;
    int len = sizeof end, type = 0, type_len = sizeof type;
    if (file_type >= 0 && e->object_type != file_type) continue;
    ++counts.file_handles;
    if (!tried || e->pid != process_id) {
      if (process) CloseHandle(process);
      process_id = e->pid;
      process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id);
      tried = TRUE;
      if (!process) ++counts.open_failed;
    }
    if (!process) continue;
    if (!DuplicateHandle(process, (HANDLE)(ULONG_PTR)e->handle, GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      ++counts.dup_failed;
      continue;
    }
    memset(&end, 0, sizeof end);
    if (is_asynchronous_file(dup) && getsockname((SOCKET)dup, (struct sockaddr*)&end, &len) == 0 &&
        end.sin_family == AF_INET &&
        (getsockopt((SOCKET)dup, SOL_SOCKET, SO_TYPE, (char*)&type, &type_len) != 0 ||
         type == SOCK_STREAM)) {
      owners[n].pid = process_id;
      owners[n].address = end.sin_addr.s_addr;
      owners[n].port = end.sin_port;
      ++n;
    }
    CloseHandle(dup);
  }
  if (process) CloseHandle(process);
  free(list);
  *count = n;
  counts.owners = (unsigned)n;
  return owners;
}

/* The whole of Z:\proc\net\tcp as text, or NULL; free() it. */
static char* read_kernel_table(void) {
  HANDLE file = CreateFileW(L"Z:\\proc\\net\\tcp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, OPEN_EXISTING, 0, NULL);
  size_t used = 0, size = 1 << 16;
  char* text = NULL;
  DWORD got = 0;
  if (file == INVALID_HANDLE_VALUE) return NULL;
  text = malloc(size + 1);
  while (text && ReadFile(file, text + used, (DWORD)(size - used), &got, NULL) && got > 0) {
    used += got;
    ++counts.pieces;
    if (used == size) {
      char* bigger = realloc(text, size * 2 + 1);
      if (!bigger) {
        free(text);
        text = NULL;
        break;
      }
      text = bigger;
      size *= 2;
    }
  }
  CloseHandle(file);
  counts.kernel_bytes = (unsigned)used;
  if (text) text[used] = 0;
  return text;
}

/* Linux socket states (include/net/tcp_states.h) in the numbering of MIB_TCP_STATE. */
static DWORD mib_state(unsigned linux_state) {
  static const DWORD states[] = {0,
                                 MIB_TCP_STATE_ESTAB,
                                 MIB_TCP_STATE_SYN_SENT,
                                 MIB_TCP_STATE_SYN_RCVD,
                                 MIB_TCP_STATE_FIN_WAIT1,
                                 MIB_TCP_STATE_FIN_WAIT2,
                                 MIB_TCP_STATE_TIME_WAIT,
                                 MIB_TCP_STATE_CLOSED,
                                 MIB_TCP_STATE_CLOSE_WAIT,
                                 MIB_TCP_STATE_LAST_ACK,
                                 MIB_TCP_STATE_LISTEN,
                                 MIB_TCP_STATE_CLOSING};
  return linux_state < sizeof states / sizeof states[0] ? states[linux_state] : 0;
}

static int compare_rows(const void* a, const void* b) {
  const MIB_TCPROW_OWNER_PID* x = a;
  const MIB_TCPROW_OWNER_PID* y = b;
  ULONG kx[4] = {ntohl(x->dwLocalAddr), ntohs((u_short)x->dwLocalPort), ntohl(x->dwRemoteAddr),
                 ntohs((u_short)x->dwRemotePort)};
  ULONG ky[4] = {ntohl(y->dwLocalAddr), ntohs((u_short)y->dwLocalPort), ntohl(y->dwRemoteAddr),
                 ntohs((u_short)y->dwRemotePort)};
  int i;
  for (i = 0; i < 4; ++i)
    if (kx[i] != ky[i]) return kx[i] < ky[i] ? -1 : 1;
  return 0;
}

/* Wine's own iphlpapi.dll, which the prefix set-up keeps beside this one under another name (Wine
 * loads its builtin PE file as a native module then). */
static HMODULE wine_builtin(void) {
  static HMODULE module;
  if (!module) module = LoadLibraryW(L"wine_iphlpapi.dll");
  return module;
}

#define PASS_ON(name, params, args)                                     \
  DWORD WINAPI name params {                                            \
    typedef DWORD(WINAPI* fn) params;                                   \
    HMODULE real = wine_builtin();                                      \
    fn f = real ? (fn)(void*)GetProcAddress(real, #name) : NULL;        \
    return f && (void*)f != (void*)name ? f args : ERROR_NOT_SUPPORTED; \
  }

PASS_ON(GetAdaptersInfo, (PIP_ADAPTER_INFO info, PULONG size), (info, size))
PASS_ON(GetBestRoute, (DWORD dest, DWORD source, PMIB_IPFORWARDROW route), (dest, source, route))
PASS_ON(GetIpAddrTable, (PMIB_IPADDRTABLE table, PULONG size, BOOL order), (table, size, order))
PASS_ON(GetIpForwardTable, (PMIB_IPFORWARDTABLE table, PULONG size, BOOL order),
        (table, size, order))

/* Every row of the kernel's table with its owner, or NULL; free() it. */
static MIB_TCPROW_OWNER_PID* read_rows(size_t* row_count) {
  MIB_TCPROW_OWNER_PID* rows;
  socket_owner* owners;
  size_t owner_count = 0, capacity = 64, k;
  char *text, *line;
  *row_count = 0;
  text = read_kernel_table();
  if (!text) return NULL;
  rows = malloc(capacity * sizeof *rows);
  owners = read_socket_owners(&owner_count);
  /* Skip the heading line, then one socket per line:
   * "  sl  local_address rem_address   st ..." -> " 0: 0100007F:1F90 0100007F:C350 01 ..." */
  line = strchr(text, '\n');
  while (rows && line && *++line) {
    unsigned slot, local_address, local_port, remote_address, remote_port, state;
    MIB_TCPROW_OWNER_PID row;
    if (sscanf(line, " %u: %x:%x %x:%x %x", &slot, &local_address, &local_port, &remote_address,
               &remote_port, &state) == 6) {
      row.dwState = mib_state(state);
      row.dwLocalAddr = local_address;
      row.dwLocalPort = htons((u_short)local_port);
      row.dwRemoteAddr = remote_address;
      row.dwRemotePort = htons((u_short)remote_port);
      row.dwOwningPid = 0;
      for (k = 0; k < owner_count; ++k) {
        if (owners[k].address == row.dwLocalAddr && owners[k].port == row.dwLocalPort) {
          row.dwOwningPid = owners[k].pid;
          break;
        }
      }
      if (*row_count == capacity) {
        MIB_TCPROW_OWNER_PID* bigger = realloc(rows, 2 * capacity * sizeof *rows);
        if (!bigger) break;
        rows = bigger;
        capacity *= 2;
      }
      rows[(*row_count)++] = row;
    }
    line = strchr(line, '\n');
  }
  free(owners);
  free(text);
  counts.kernel_rows = (unsigned)*row_count;
  return rows;
}

static BOOL same_end(DWORD address_a, DWORD port_a, DWORD address_b, DWORD port_b) {
  return address_a == address_b && (u_short)port_a == (u_short)port_b;
}

/* True while some connection that a listener of this process accepted from a loopback client has
 * no owner for its client row: the owner check of this process is about to ask for it. */
static BOOL accepted_client_unowned(const MIB_TCPROW_OWNER_PID* rows, size_t count) {
  const DWORD self = GetCurrentProcessId();
  size_t i, j;
  for (i = 0; i < count; ++i) {
    const MIB_TCPROW_OWNER_PID* accepted = &rows[i];
    BOOL ours = FALSE, owned = FALSE;
    if (accepted->dwOwningPid != self || accepted->dwState != MIB_TCP_STATE_ESTAB ||
        (ntohl(accepted->dwRemoteAddr) >> 24) != 127)
      continue;
    for (j = 0; j < count && !ours; ++j) {
      ours = rows[j].dwState == MIB_TCP_STATE_LISTEN && rows[j].dwOwningPid == self &&
             (u_short)rows[j].dwLocalPort == (u_short)accepted->dwLocalPort;
    }
    for (j = 0; j < count && ours && !owned; ++j) {
      owned = same_end(rows[j].dwLocalAddr, rows[j].dwLocalPort, accepted->dwRemoteAddr,
                       accepted->dwRemotePort) &&
              same_end(rows[j].dwRemoteAddr, rows[j].dwRemotePort, accepted->dwLocalAddr,
                       accepted->dwLocalPort) &&
              rows[j].dwOwningPid != 0;
    }
    if (ours && !owned) return TRUE;
  }
  return FALSE;
}

/* The trace, for finding why a check missed its owner: one line per call, appended to
 * C:\iphlpapi-trace.log in the prefix when that file exists (create it to switch the trace on).
 * Besides the call and its last walk, it tells for each connected loopback socket of the calling
 * process (asked directly, so getpeername works) whether that walk had the socket's own row,
 * owned by the caller, the caller's listener on its port, and the client's row with an owner. */
static void trace_call(const MIB_TCPROW_OWNER_PID* rows, size_t count, const char* verdict,
                       unsigned walks, ULONGLONG started, DWORD size_in, DWORD needed,
                       DWORD result) {
  static LONG off;
  const DWORD self = GetCurrentProcessId();
  unsigned connected = 0, own_row = 0, own_owned = 0, listener = 0, client_row = 0,
           client_owned = 0;
  handle_list* list;
  HANDLE file;
  WSADATA wsa;
  char line[640];
  int used;
  ULONG i;
  size_t j;
  if (off) return;
  file = CreateFileW(L"C:\\iphlpapi-trace.log", FILE_APPEND_DATA,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    off = 1;
    return;
  }
  WSAStartup(MAKEWORD(2, 2), &wsa);
  list = read_handles();
  for (i = 0; list && i < list->count; ++i) {
    const SOCKET own = (SOCKET)(ULONG_PTR)list->handles[i].handle;
    struct sockaddr_in local, peer;
    int local_len = sizeof local, peer_len = sizeof peer;
    BOOL seen[5] = {FALSE, FALSE, FALSE, FALSE, FALSE};
    if (list->handles[i].pid != (USHORT)self || !is_asynchronous_file((HANDLE)own) ||
        getpeername(own, (struct sockaddr*)&peer, &peer_len) != 0 ||
        getsockname(own, (struct sockaddr*)&local, &local_len) != 0 || peer.sin_family != AF_INET ||
        (ntohl(peer.sin_addr.s_addr) >> 24) != 127)
      continue;
    ++connected;
    for (j = 0; j < count; ++j) {
      const MIB_TCPROW_OWNER_PID* r = &rows[j];
      if (same_end(r->dwLocalAddr, r->dwLocalPort, local.sin_addr.s_addr, local.sin_port) &&
          same_end(r->dwRemoteAddr, r->dwRemotePort, peer.sin_addr.s_addr, peer.sin_port)) {
        seen[0] = TRUE;
        seen[1] = seen[1] || r->dwOwningPid == self;
      }
      seen[2] = seen[2] || (r->dwState == MIB_TCP_STATE_LISTEN && r->dwOwningPid == self &&
                            (u_short)r->dwLocalPort == local.sin_port);
      if (same_end(r->dwLocalAddr, r->dwLocalPort, peer.sin_addr.s_addr, peer.sin_port) &&
          same_end(r->dwRemoteAddr, r->dwRemotePort, local.sin_addr.s_addr, local.sin_port)) {
        seen[3] = TRUE;
        seen[4] = seen[4] || r->dwOwningPid != 0;
      }
    }
    own_row += seen[0];
    own_owned += seen[1];
    listener += seen[2];
    client_row += seen[3];
    client_owned += seen[4];
  }
  free(list);
  WSACleanup();
  used = snprintf(line, sizeof line,
                  "pid=%lu thread=%lu size_in=%lu needed=%lu result=%lu verdict=%s walks=%u "
                  "ms=%llu rows=%u pieces=%u bytes=%u handles=%u files=%u open_failed=%u "
                  "dup_failed=%u owners=%u connected=%u own_row=%u own_owned=%u listener=%u "
                  "client_row=%u client_owned=%u\r\n",
                  self, GetCurrentThreadId(), size_in, needed, result, verdict, walks,
                  GetTickCount64() - started, (unsigned)count, counts.pieces, counts.kernel_bytes,
                  counts.handles, counts.file_handles, counts.open_failed, counts.dup_failed,
                  counts.owners, connected, own_row, own_owned, listener, client_row, client_owned);
  if (used > 0) {
    DWORD wrote;
    WriteFile(file, line, (DWORD)(used < (int)sizeof line ? used : (int)sizeof line - 1), &wrote,
              NULL);
  }
  CloseHandle(file);
}

/* The table that a call found too large for the caller's buffer, kept for that thread's next call.
 * A caller asks for the size first and then for the table, and on Windows both calls take
 * microseconds, so the second finds the table the first measured. Here each walk takes tens of
 * milliseconds, long enough for other programs (the other test prefixes on this machine share
 * the kernel's table) to add rows: a table that grew at every call refused the owner's own
 * connection once the caller stopped after its fifth call. So the next call of the same thread,
 * for the same rows, gets the table the size was measured on, if its buffer now holds it. */
static SRWLOCK measured_lock = SRWLOCK_INIT;
static struct {
  DWORD thread;
  TCP_TABLE_CLASS table_class;
  MIB_TCPROW_OWNER_PID* rows; /* NULL when nothing is kept */
  size_t count;
} measured;

/* The rows kept for this thread's call of `table_class`, or NULL; what is kept is given up either
 * way, so a table serves one call only. */
static MIB_TCPROW_OWNER_PID* take_measured(TCP_TABLE_CLASS table_class, size_t* count) {
  MIB_TCPROW_OWNER_PID* rows = NULL;
  AcquireSRWLockExclusive(&measured_lock);
  if (measured.rows && measured.thread == GetCurrentThreadId() &&
      measured.table_class == table_class) {
    rows = measured.rows;
    *count = measured.count;
  } else {
    free(measured.rows);
  }
  measured.rows = NULL;
  ReleaseSRWLockExclusive(&measured_lock);
  return rows;
}

static void keep_measured(TCP_TABLE_CLASS table_class, MIB_TCPROW_OWNER_PID* rows, size_t count) {
  AcquireSRWLockExclusive(&measured_lock);
  free(measured.rows);
  measured.thread = GetCurrentThreadId();
  measured.table_class = table_class;
  measured.rows = rows;
  measured.count = count;
  ReleaseSRWLockExclusive(&measured_lock);
}

/* The rows of `table_class` with their owners, or NULL; free() it. One walk can miss a socket that
 * a live Wine process holds (a process's handles change while they are walked), and a miss would
 * refuse the owner's own connection. So the walk is made again while a client of one of our
 * listeners has no owner, until it has one or its connection has ended. A client that no Wine
 * process holds (a Linux program) never gets one: it keeps pid 0, as on Windows, once the walks
 * have gone on for 2 seconds (a bound in time rather than in walks, so that a loaded machine,
 * where each walk is slow, does not cut them short). */
static MIB_TCPROW_OWNER_PID* walk_rows(TCP_TABLE_CLASS table_class, size_t* row_count,
                                       unsigned* walks, const char** verdict) {
  const ULONGLONG started = GetTickCount64();
  MIB_TCPROW_OWNER_PID* rows;
  size_t kept = 0, k;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  for (*walks = 1;; ++*walks) {
    memset(&counts, 0, sizeof counts);
    rows = read_rows(row_count);
    *verdict = "timeout";
    if (!rows || GetTickCount64() - started >= 2000) break;
    *verdict = "settled";
    if (!accepted_client_unowned(rows, *row_count)) break;
    free(rows);
    Sleep(20);
  }
  WSACleanup();
  for (k = 0; rows && k < *row_count; ++k) {
    if (table_class == TCP_TABLE_OWNER_PID_ALL ||
        (table_class == TCP_TABLE_OWNER_PID_LISTENER) == (rows[k].dwState == MIB_TCP_STATE_LISTEN))
      rows[kept++] = rows[k];
  }
  *row_count = kept;
  return rows;
}

static DWORD table_size(size_t row_count) {
  return (DWORD)(FIELD_OFFSET(MIB_TCPTABLE_OWNER_PID, table) +
                 row_count * sizeof(MIB_TCPROW_OWNER_PID));
}

DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                 TCP_TABLE_CLASS table_class, ULONG reserved) {
  MIB_TCPTABLE_OWNER_PID* out = table;
  MIB_TCPROW_OWNER_PID* rows;
  size_t row_count = 0;
  DWORD needed, result = NO_ERROR;
  const ULONGLONG started = GetTickCount64();
  const char* verdict = "measured";
  unsigned walks = 0;
  (void)reserved;
  if (!size) return ERROR_INVALID_PARAMETER;
  if (family != AF_INET ||
      (table_class != TCP_TABLE_OWNER_PID_ALL && table_class != TCP_TABLE_OWNER_PID_LISTENER &&
       table_class != TCP_TABLE_OWNER_PID_CONNECTIONS))
    return ERROR_NOT_SUPPORTED;

  rows = take_measured(table_class, &row_count);
  if (rows && (!out || *size < table_size(row_count))) {
    free(rows);
    rows = NULL;
  }
  if (!rows) rows = walk_rows(table_class, &row_count, &walks, &verdict);
  if (!rows) return ERROR_NOT_SUPPORTED;

  needed = table_size(row_count);
  if (!out || *size < needed) {
    result = ERROR_INSUFFICIENT_BUFFER;
  } else {
    if (order) qsort(rows, row_count, sizeof *rows, compare_rows);
    out->dwNumEntries = (DWORD)row_count;
    memcpy(out->table, rows, row_count * sizeof *rows);
  }
  trace_call(rows, row_count, verdict, walks, started, *size, needed, result);
  *size = needed;
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    keep_measured(table_class, rows, row_count);
  } else {
    free(rows);
  }
  return result;
}
