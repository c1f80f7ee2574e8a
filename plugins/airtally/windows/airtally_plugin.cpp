/*
 * Answers channel "wifi_ssid": registration makes a standard-codec channel whose handler forwards
 * each call to the plugin, which answers getSsid from Native Wifi and both permission calls with
 * 0. GetSsid opens a WLAN handle, lists the interfaces and queries the current connection of each
 * connected one in turn, replying with the first SSID of 1 to 32 octets, or null. Access denied at
 * any step gives null; a failed open or enumeration gives WLAN_ERROR.
 */
#include "airtally_plugin.h"

#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <cstdint>
#include <string>

#include "wlan_api.h"

namespace wifi_ssid {
namespace {

constexpr DWORD kClientVersion = 2;
constexpr DWORD kMaxSsidLength = 32;

using Result = std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>;

void AnswerWlanError(const Result& result, const char* message, DWORD code) {
  // The status becomes the error's details as an int32_t, so a code above INT32_MAX wraps:
  // 0x80004005 arrives as -2147467259.
  result->Error("WLAN_ERROR", message, flutter::EncodableValue(static_cast<int32_t>(code)));
}

}  // namespace

void Airtally::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  auto channel = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      registrar->messenger(), "wifi_ssid", &codec);
  auto plugin = std::make_unique<Airtally>();
  // The handler keeps only a raw pointer to the plugin, whose ownership passes to the registrar on
  // the next line.
  channel->SetMethodCallHandler(ForwardMethodCall{plugin.get()});
  registrar->AddPlugin(std::move(plugin));
  // The handler stays with the messenger when the channel object goes.
}

void Airtally::HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                                Result result) {
  const std::string& method = method_call.method_name();
  if (method == "getSsid") {
    GetSsid(std::move(result));
  } else if (method == "checkPermission") {
    result->Success(flutter::EncodableValue(int32_t{0}));
  } else if (method == "requestPermission") {
    result->Success(flutter::EncodableValue(int32_t{0}));
  } else {
    result->NotImplemented();
  }
}

void Airtally::GetSsid(Result result) {
  const WlanApi& api = GetWlanApi();
  if (!api.WlanOpenHandle) {
    result->Success();
    return;
  }

  DWORD negotiated_version = 0;
  HANDLE client_handle = nullptr;
  DWORD status = api.WlanOpenHandle(kClientVersion, nullptr, &negotiated_version, &client_handle);
  if (status == ERROR_ACCESS_DENIED) {
    result->Success();
    return;
  }
  if (status != ERROR_SUCCESS) {
    AnswerWlanError(result, "Failed to open WLAN handle", status);
    return;
  }
  // Wrapped only after a successful open, so the returns above hold no handle; it is declared
  // before the list's wrapper, which is therefore destroyed first when both leave scope.
  CloseWlanHandle client(client_handle);

  PWLAN_INTERFACE_INFO_LIST interface_list = nullptr;
  status = api.WlanEnumInterfaces(client.get(), nullptr, &interface_list);
  if (status == ERROR_ACCESS_DENIED) {
    result->Success();
    return;
  }
  if (status != ERROR_SUCCESS) {
    AnswerWlanError(result, "Failed to enumerate WLAN interfaces", status);
    return;
  }
  FreeInterfaceList interfaces(interface_list);

  std::string ssid;
  // A success without a list is read as an empty list rather than followed.
  DWORD count = interfaces.get() ? interfaces.get()->dwNumberOfItems : 0;
  for (DWORD i = 0; i < count; ++i) {
    const WLAN_INTERFACE_INFO& info = interfaces.get()->InterfaceInfo[i];
    if (info.isState != wlan_interface_state_connected) continue;

    DWORD data_size = 0;
    PVOID data = nullptr;
    status = api.WlanQueryInterface(client.get(), &info.InterfaceGuid,
                                    wlan_intf_opcode_current_connection, nullptr, &data_size, &data,
                                    nullptr);
    // A denial ends the whole call with null even where a later adapter could answer; any other
    // failure, or no data, only skips this adapter.
    if (status == ERROR_ACCESS_DENIED) {
      result->Success();
      return;
    }
    if (status != ERROR_SUCCESS || !data) continue;

    // Scoped to one pass of the loop, so these attributes are let go before the next adapter is
    // queried.
    FreeConnectionAttributes attributes(static_cast<PWLAN_CONNECTION_ATTRIBUTES>(data));
    const DOT11_SSID& dot11_ssid = attributes.get()->wlanAssociationAttributes.dot11Ssid;
    // 0 is a hidden network; more than 32 octets is no SSID at all.
    if (dot11_ssid.uSSIDLength >= 1 && dot11_ssid.uSSIDLength <= kMaxSsidLength) {
      // The octets as they are: an SSID need not be UTF-8.
      ssid.assign(reinterpret_cast<const char*>(dot11_ssid.ucSSID), dot11_ssid.uSSIDLength);
      // The first usable SSID ends the search, so later connected adapters are not queried.
      break;
    }
  }

  if (!ssid.empty()) {
    result->Success(flutter::EncodableValue(ssid));
  } else {
    result->Success();
  }
}

}  // namespace wifi_ssid
