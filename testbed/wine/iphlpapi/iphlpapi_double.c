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
  owners = calloc(list->count + 1, sizeof *owners);
  for (i = 0; owners && i < list->count; ++i) {
    const handle_entry* e = &list->handles[i];
    HANDLE dup = NULL;
    struct sockaddr_in end;
    int len = sizeof end, type = 0, type_len = sizeof type;
    if (file_type >= 0 && e->object_type != file_type) continue;
    if (!tried || e->pid != process_id) {
      if (process) CloseHandle(process);
      process_id = e->pid;
      process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id);
      tried = TRUE;
    }
    if (!process) continue;
    if (!DuplicateHandle(process, (HANDLE)(ULONG_PTR)e->handle, GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      continue;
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

/* Rows of room that a caller asking for the size is given beyond the table's size. */
enum { kRowsThatMayCome = 256 };

DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                 TCP_TABLE_CLASS table_class, ULONG reserved) {
  MIB_TCPTABLE_OWNER_PID* out = table;
  MIB_TCPROW_OWNER_PID* rows;
  size_t row_count = 0, kept = 0, k;
  DWORD needed, result = NO_ERROR;
  ULONGLONG started;
  WSADATA wsa;
  (void)reserved;
  if (!size) return ERROR_INVALID_PARAMETER;
  if (family != AF_INET ||
      (table_class != TCP_TABLE_OWNER_PID_ALL && table_class != TCP_TABLE_OWNER_PID_LISTENER &&
       table_class != TCP_TABLE_OWNER_PID_CONNECTIONS))
    return ERROR_NOT_SUPPORTED;

  /* One walk can miss a socket that a live Wine process holds (the kernel's table is read a page
   * at a time while connections come and go, and a process's handles change while they are
   * walked), and a miss would refuse the owner's own connection. So the walk is made again while
   * a client of one of our listeners has no owner, until it has one or its connection has ended.
   * A client that no Wine process holds (a Linux program) never gets one: it keeps pid 0, as on
   * Windows, once the walks have gone on for 2 seconds (a bound in time rather than in walks, so
   * that a loaded machine, where each walk is slow, does not cut them short). */
  WSAStartup(MAKEWORD(2, 2), &wsa);
  started = GetTickCount64();
  for (;;) {
    rows = read_rows(&row_count);
    if (!rows || GetTickCount64() - started >= 2000 || !accepted_client_unowned(rows, row_count))
      break;
    free(rows);
    Sleep(20);
  }
  WSACleanup();
  if (!rows) return ERROR_NOT_SUPPORTED;

  for (k = 0; k < row_count; ++k) {
    if (table_class == TCP_TABLE_OWNER_PID_ALL ||
        (table_class == TCP_TABLE_OWNER_PID_LISTENER) == (rows[k].dwState == MIB_TCP_STATE_LISTEN))
      rows[kept++] = rows[k];
  }
  row_count = kept;
  needed = (DWORD)(FIELD_OFFSET(MIB_TCPTABLE_OWNER_PID, table) + row_count * sizeof *rows);
  if (!out || *size < needed) {
    result = ERROR_INSUFFICIENT_BUFFER;
    /* Windows answers from a snapshot in a moment, so the table rarely grows between a caller's
     * call for the size and its call with the buffer. A walk here takes long, and the kernel's
     * table is the whole machine's (thousands of TIME_WAIT rows while other programs connect),
     * so it grows between any two walks: a caller asked for the exact size would find it too
     * small at every call. Room for rows that come meanwhile keeps the second call enough. */
    needed += kRowsThatMayCome * sizeof *rows;
  } else {
    if (order) qsort(rows, row_count, sizeof *rows, compare_rows);
    out->dwNumEntries = (DWORD)row_count;
    memcpy(out->table, rows, row_count * sizeof *rows);
  }
  *size = needed;
  free(rows);
  return result;
}
