// A scripted stand-in for the Native Wifi client (wlanapi.dll), which Wine provides without
// any adapter. Only the five functions the SSID plugin uses are there, plus the control
// functions of wlan_double.h. Not thread-safe: the plugin calls it from one thread.
#include <windows.h>
#include <wlanapi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "wlan_double.h"

namespace {

// Scripted results of the next opens and enumerations, plus the adapters in list order; an
// adapter's position is the index that AdapterGuid turns into its GUID and that WlanQueryInterface
// maps back.
struct Script {
  DWORD open_result = ERROR_SUCCESS;
  DWORD enum_result = ERROR_SUCCESS;
  std::vector<WlanDoubleInterface> adapters;
};

Script script;
WlanDoubleCounters counters;
// Handles handed out by WlanOpenHandle and not yet closed; closing erases one, so a second close
// of the same handle counts as a bad close.
std::set<HANDLE> open_handles;
// Each block handed out, with the handle it came through and whether it is an attributes record.
struct Block {
  HANDLE handle;
  bool attributes;
};
// Keyed by block address; WlanFreeMemory and HoldsAttributes consult it to tell held, freed and
// foreign blocks apart and to check the order of frees against closes.
std::map<void*, Block> blocks;
// Grows by 4 per successful open and is never reused, so a closed handle never becomes valid
// again: the first open gets 0x1000, the second 0x1004.
ULONG_PTR next_handle = 0x1000;

// Only the last byte varies, as index + 1: adapter 0 ends in 1, adapter 1 in 2.
GUID AdapterGuid(size_t index) {
  GUID guid = {0x8a1e0c55, 0x3b2d, 0x4c6f, {0x9e, 0x11, 0x5a, 0x77, 0, 0, 0, 0}};
  guid.Data4[7] = static_cast<unsigned char>(index + 1);
  return guid;
}

// Zeroed heap memory, recorded with the handle it came through; allocations counts only blocks
// actually handed out.
void* Allocate(size_t size, HANDLE handle, bool attributes) {
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (block) {
    blocks[block] = Block{handle, attributes};
    ++counters.allocations;
  }
  return block;
}

// Linear scan for an attributes record from this handle that has not been freed yet.
bool HoldsAttributes(HANDLE handle) {
  for (const auto& [address, block] : blocks) {
    if (block.attributes && block.handle == handle) return true;
  }
  return false;
}

// False when the variable is unset or its value does not fit in MAX_PATH; otherwise it appends
// "load\n", creating the file if needed, and refuses even when the file cannot be opened.
bool RefuseLoad() {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(WLAN_DOUBLE_REFUSE_LOAD_VARIABLE, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "load\n", 5, &written, nullptr);
    CloseHandle(file);
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Returning FALSE on process attach makes the loader fail the load.
  if (reason == DLL_PROCESS_ATTACH && RefuseLoad()) return FALSE;
  return TRUE;
}

DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle) {
  ++counters.open_calls;
  // Only client version 2 is accepted; a rejected call hands out no handle.
  if (dwClientVersion != 2 || pReserved || !pdwNegotiatedVersion || !phClientHandle) {
    ++counters.bad_arguments;
    return ERROR_INVALID_PARAMETER;
  }
  // The scripted failure comes after the argument check, so open_calls counts it but opens does
  // not.
  if (script.open_result != ERROR_SUCCESS) return script.open_result;
  *pdwNegotiatedVersion = 2;
  HANDLE handle = reinterpret_cast<HANDLE>(next_handle);
  next_handle += 4;
  open_handles.insert(handle);
  *phClientHandle = handle;
  ++counters.opens;
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
  if (pReserved) ++counters.bad_arguments;
  // erase returns 0 for a handle never handed out or already closed.
  if (open_handles.erase(hClientHandle) == 0) {
    ++counters.bad_closes;
    return ERROR_INVALID_HANDLE;
  }
  ++counters.closes;
  return ERROR_SUCCESS;
}

VOID WINAPI WlanFreeMemory(PVOID pMemory) {
  auto found = blocks.find(pMemory);
  if (found == blocks.end()) {
    ++counters.bad_frees;
    return;
  }
  // Checked before erasing: freeing a block whose handle was already closed still frees it, but
  // counts as out of order.
  if (open_handles.count(found->second.handle) == 0) ++counters.out_of_order;
  blocks.erase(found);
  ++counters.frees;
  HeapFree(GetProcessHeap(), 0, pMemory);
}

DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
  ++counters.enumerations;
  if (pReserved || !ppInterfaceList || open_handles.count(hClientHandle) == 0) {
    ++counters.bad_arguments;
    return ERROR_INVALID_PARAMETER;
  }
  if (script.enum_result != ERROR_SUCCESS) return script.enum_result;
  size_t count = script.adapters.size();
  // Header up to InterfaceInfo plus one entry per adapter; with no adapters the list holds only
  // the header, with dwNumberOfItems 0.
  auto* list = static_cast<PWLAN_INTERFACE_INFO_LIST>(Allocate(
      offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) + count * sizeof(WLAN_INTERFACE_INFO),
      hClientHandle, false));
  if (!list) return ERROR_NOT_ENOUGH_MEMORY;
  list->dwNumberOfItems = static_cast<DWORD>(count);
  list->dwIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
    info.InterfaceGuid = AdapterGuid(i);
    swprintf(info.strInterfaceDescription, 256, L"Test Wi-Fi adapter %u",
             static_cast<unsigned>(i + 1));
    info.isState = static_cast<WLAN_INTERFACE_STATE>(script.adapters[i].state);
  }
  *ppInterfaceList = list;
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanQueryInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid,
                                WLAN_INTF_OPCODE OpCode, PVOID pReserved, PDWORD pdwDataSize,
                                PVOID* ppData, PWLAN_OPCODE_VALUE_TYPE pWlanOpcodeValueType) {
  ++counters.queries;
  // Stays -1 for a null GUID or one that matches no adapter.
  long index = -1;
  for (size_t i = 0; pInterfaceGuid && i < script.adapters.size(); ++i) {
    GUID guid = AdapterGuid(i);
    if (std::memcmp(&guid, pInterfaceGuid, sizeof(GUID)) == 0) index = static_cast<long>(i);
  }
  // Recorded before the argument check, so rejected queries show up too; only the first 16 are
  // kept.
  if (counters.query_count < 16) counters.query_order[counters.query_count++] = index;
  if (open_handles.count(hClientHandle) == 0 || index < 0 ||
      OpCode != wlan_intf_opcode_current_connection || pReserved || !pdwDataSize || !ppData ||
      pWlanOpcodeValueType) {
    ++counters.bad_arguments;
    return ERROR_INVALID_PARAMETER;
  }
  // A record from an earlier query on this handle that is still held only counts; the query goes
  // on.
  if (HoldsAttributes(hClientHandle)) ++counters.out_of_order;
  const WlanDoubleInterface& adapter = script.adapters[index];
  if (adapter.query_result != ERROR_SUCCESS) return adapter.query_result;
  if (adapter.no_data) {
    *ppData = nullptr;
    *pdwDataSize = 0;
    return ERROR_SUCCESS;
  }
  auto* attributes = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(
      Allocate(sizeof(WLAN_CONNECTION_ATTRIBUTES), hClientHandle, true));
  if (!attributes) return ERROR_NOT_ENOUGH_MEMORY;
  attributes->isState = static_cast<WLAN_INTERFACE_STATE>(adapter.state);
  attributes->wlanConnectionMode = wlan_connection_mode_profile;
  DOT11_SSID& ssid = attributes->wlanAssociationAttributes.dot11Ssid;
  // The length is passed through as scripted, even above 32, while all 32 SSID bytes are always
  // copied.
  ssid.uSSIDLength = adapter.ssid_length;
  std::memcpy(ssid.ucSSID, adapter.ssid, sizeof(ssid.ucSSID));
  *pdwDataSize = sizeof(WLAN_CONNECTION_ATTRIBUTES);
  *ppData = attributes;
  return ERROR_SUCCESS;
}

void WINAPI WlanDoubleReset(DWORD open_result, DWORD enum_result) {
  // Handles and blocks from before the reset remain open and held; only the script and counters
  // start over.
  script = Script{open_result, enum_result, {}};
  counters = WlanDoubleCounters{};
}

void WINAPI WlanDoubleAddInterface(const WlanDoubleInterface* adapter) {
  if (adapter) script.adapters.push_back(*adapter);
}

void WINAPI WlanDoubleGetCounters(WlanDoubleCounters* out) {
  if (out) *out = counters;
}

}  // extern "C"
