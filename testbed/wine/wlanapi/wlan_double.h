#ifndef WLAN_DOUBLE_H_
#define WLAN_DOUBLE_H_

// Control interface of the Native Wifi test double (wlanapi.dll in the test prefix). A test
// loads the same wlanapi.dll the code under test loads, scripts what the next calls see with
// the functions below, and reads back what was called. Resolve them with GetProcAddress.

#include <windows.h>

#if defined(__cplusplus)
extern "C" {
#endif

// One adapter as WlanEnumInterfaces lists it and WlanQueryInterface describes it.
typedef struct {
  DWORD state;         // WLAN_INTERFACE_STATE in the list (1 = connected)
  DWORD query_result;  // what WlanQueryInterface returns for it
  BOOL no_data;        // answer 0 but hand out no data
  DWORD ssid_length;   // uSSIDLength of the connection attributes (may exceed 32)
  BYTE ssid[32];       // ucSSID
} WlanDoubleInterface;

// What the code under test did since the last reset.
typedef struct {
  LONG open_calls;       // WlanOpenHandle calls
  LONG opens;            // of those, the ones that handed out a handle
  LONG closes;           // WlanCloseHandle of a handle that was open
  LONG bad_closes;       // WlanCloseHandle of anything else
  LONG enumerations;     // WlanEnumInterfaces calls
  LONG queries;          // WlanQueryInterface calls
  LONG allocations;      // interface lists and attribute records handed out
  LONG frees;            // WlanFreeMemory of a block handed out and not yet freed
  LONG bad_frees;        // WlanFreeMemory of anything else (null, twice, foreign)
  LONG bad_arguments;    // calls with arguments the documented use never passes
  LONG out_of_order;     // a block freed after its handle was closed, or a query made while
                         // an earlier attributes record was still held
  LONG query_count;      // entries used in query_order
  LONG query_order[16];  // index of the adapter each query asked about (-1: unknown)
} WlanDoubleCounters;

// Clears the adapters and the counters and sets the results of the next opens and
// enumerations.
typedef void(WINAPI* WlanDoubleResetFn)(DWORD open_result, DWORD enum_result);
// Appends an adapter.
typedef void(WINAPI* WlanDoubleAddInterfaceFn)(const WlanDoubleInterface* adapter);
typedef void(WINAPI* WlanDoubleGetCountersFn)(WlanDoubleCounters* counters);

// With this environment variable naming a file, loading the double fails: each attempt appends
// one line to the file and the library refuses to load.
#define WLAN_DOUBLE_REFUSE_LOAD_VARIABLE L"WLAN_DOUBLE_REFUSE_LOAD"

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // WLAN_DOUBLE_H_
