/*
 * Loads the Native Wifi library once per process and keeps a table of its function pointers. The
 * release helpers behind the header's scope guards free memory and close handles through that same
 * cached table.
 */
#include "wlan_api.h"

namespace wifi_ssid {
namespace {

template <typename Function>
Function Resolve(HMODULE library, const char* name) {
  // The export is converted to the requested pointer type; a name the library lacks comes back
  // null.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

WlanApi LoadWlanApi() {
  // Only the system directory: a wlanapi.dll beside the application or in the current
  // directory must never be picked up.
  HMODULE library = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return WlanApi{};
  WlanApi api;
  api.WlanOpenHandle = Resolve<decltype(api.WlanOpenHandle)>(library, "WlanOpenHandle");
  api.WlanCloseHandle = Resolve<decltype(api.WlanCloseHandle)>(library, "WlanCloseHandle");
  api.WlanFreeMemory = Resolve<decltype(api.WlanFreeMemory)>(library, "WlanFreeMemory");
  api.WlanEnumInterfaces = Resolve<decltype(api.WlanEnumInterfaces)>(library, "WlanEnumInterfaces");
  api.WlanQueryInterface = Resolve<decltype(api.WlanQueryInterface)>(library, "WlanQueryInterface");
  // WlanOpenHandle is left out of this check. Missing any of the other four discards the whole
  // table.
  if (!api.WlanCloseHandle || !api.WlanFreeMemory || !api.WlanEnumInterfaces ||
      !api.WlanQueryInterface) {
    return WlanApi{};
  }
  return api;
}

const WlanApi& GetWlanApi() {
  // Built on first call and cached even when empty, so a failed load is not retried.
  static const WlanApi api = LoadWlanApi();
  return api;
}

// Each helper reads the cached table again rather than holding pointers of its own.
void ReleaseInterfaceList(PWLAN_INTERFACE_INFO_LIST list) { GetWlanApi().WlanFreeMemory(list); }

void ReleaseConnectionAttributes(PWLAN_CONNECTION_ATTRIBUTES attributes) {
  GetWlanApi().WlanFreeMemory(attributes);
}

void ReleaseClientHandle(HANDLE client) { GetWlanApi().WlanCloseHandle(client, nullptr); }

}  // namespace wifi_ssid
