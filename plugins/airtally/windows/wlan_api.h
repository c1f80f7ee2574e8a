#ifndef AIRTALLY_WLAN_API_H_
#define AIRTALLY_WLAN_API_H_

// clang-format off
#include <windows.h>
#include <wlanapi.h>
// clang-format on

namespace wifi_ssid {

// The Native Wifi functions the plugin calls, resolved from wlanapi.dll at run time. Either
// the library was found with its last four functions, and the table holds what was resolved
// (WlanOpenHandle may still be null), or every entry is null. A null WlanOpenHandle means
// Native Wifi is unavailable.
struct WlanApi {
  decltype(&::WlanOpenHandle) WlanOpenHandle = nullptr;
  decltype(&::WlanCloseHandle) WlanCloseHandle = nullptr;
  decltype(&::WlanFreeMemory) WlanFreeMemory = nullptr;
  decltype(&::WlanEnumInterfaces) WlanEnumInterfaces = nullptr;
  decltype(&::WlanQueryInterface) WlanQueryInterface = nullptr;
};

// Loads wlanapi.dll from the system directory only and resolves the table. The library is
// never freed.
WlanApi LoadWlanApi();

// The process's table: loaded on first use, kept (even empty) for the life of the process.
const WlanApi& GetWlanApi();

// Releases a Native Wifi resource through the process's table when it goes out of scope; a
// null value releases nothing.
template <typename T, void (*Release)(T)>
class WlanScope {
 public:
  WlanScope() = default;
  explicit WlanScope(T value) : value_(value) {}
  ~WlanScope() {
    if (value_) Release(value_);
  }
  WlanScope(const WlanScope&) = delete;
  WlanScope& operator=(const WlanScope&) = delete;

  T get() const { return value_; }

 private:
  T value_ = nullptr;
};

void ReleaseInterfaceList(PWLAN_INTERFACE_INFO_LIST list);
void ReleaseConnectionAttributes(PWLAN_CONNECTION_ATTRIBUTES attributes);
void ReleaseClientHandle(HANDLE client);

using FreeInterfaceList = WlanScope<PWLAN_INTERFACE_INFO_LIST, ReleaseInterfaceList>;
using FreeConnectionAttributes =
    WlanScope<PWLAN_CONNECTION_ATTRIBUTES, ReleaseConnectionAttributes>;
using CloseWlanHandle = WlanScope<HANDLE, ReleaseClientHandle>;

}  // namespace wifi_ssid

#endif  // AIRTALLY_WLAN_API_H_
