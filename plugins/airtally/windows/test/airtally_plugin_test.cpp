// airtally.dll as the host meets it: loaded and registered through its export by the test
// engine, every call sent as standard-codec bytes on "wifi_ssid", with the Native Wifi test
// double (installed in the test prefix) scripting the adapters.
#include <flutter/encodable_value.h>
#include <flutter_test/test_engine.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "wlan_double.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_test::MethodReply;
using flutter_test::ReplyKind;
using flutter_test::TestEngine;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kConnected = 1;     // wlan_interface_state_connected
constexpr DWORD kDisconnected = 4;  // wlan_interface_state_disconnected
constexpr DWORD kNotReady = 0;      // wlan_interface_state_not_ready

// Turns a wide path into UTF-8 for a failure message; size counts the terminator, so the string is
// one shorter: L"ab" gives size 3 and 2 bytes, while a size of 0 or 1 leaves it empty.
std::string to_utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

template <typename T>
T Export(HMODULE module, const char* name) {
  // A missing export gives a null T, which loaded() then reports.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The test double, loaded exactly as the plugin loads wlanapi.dll.
struct WlanDouble {
  WlanDouble() {
    // Searches only the system directory, as the plugin does, so the double installed there is
    // what is loaded; a failed load leaves all three pointers null.
    HMODULE module = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return;
    reset = Export<WlanDoubleResetFn>(module, "WlanDoubleReset");
    add = Export<WlanDoubleAddInterfaceFn>(module, "WlanDoubleAddInterface");
    counters = Export<WlanDoubleGetCountersFn>(module, "WlanDoubleGetCounters");
  }
  // Every test asserts this before using the double, since Counters calls counters
  // unconditionally.
  bool loaded() const { return reset && add && counters; }
  WlanDoubleCounters Counters() const {
    WlanDoubleCounters c{};
    counters(&c);
    return c;
  }

  WlanDoubleResetFn reset = nullptr;
  WlanDoubleAddInterfaceFn add = nullptr;
  WlanDoubleGetCountersFn counters = nullptr;
};

// Scripts one adapter for the double: the reported length defaults to the SSID's size but can
// differ from it, while at most 32 octets are copied. Example: thirty_two with a length of 33
// copies 32 octets and reports 33.
WlanDoubleInterface Adapter(DWORD state, const std::string& ssid,
                            std::optional<DWORD> length = std::nullopt,
                            DWORD query_result = ERROR_SUCCESS, bool no_data = false) {
  WlanDoubleInterface adapter{};
  adapter.state = state;
  adapter.query_result = query_result;
  adapter.no_data = no_data;
  // A separate length is how the cases reach 0 and 33 without a matching string.
  adapter.ssid_length = length ? *length : static_cast<DWORD>(ssid.size());
  std::copy(ssid.begin(), ssid.begin() + std::min<size_t>(ssid.size(), 32), adapter.ssid);
  return adapter;
}

// Each test gets its own engine, which loads airtally.dll and registers it through its C export;
// SetUp stops the test unless that put a handler on "wifi_ssid".
class AirtallyPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.valid());
    ASSERT_TRUE(engine_.RegisterPlugin(L"airtally.dll", "AirtallyCApiRegisterWithRegistrar"));
    ASSERT_TRUE(engine_.has_channel_handler("wifi_ssid"));
  }
  // Every call is answered exactly once.
  void TearDown() override { EXPECT_EQ(engine_.extra_answer_count(), 0u); }

  // Encodes one call, sends it and decodes the reply, so tests compare decoded values rather than
  // bytes.
  MethodReply Call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    std::optional<Bytes> reply =
        engine_.Send("wifi_ssid", TestEngine::EncodeMethodCall(method, arguments));
    if (!reply) return MethodReply{};  // kind kNone: never answered
    return TestEngine::DecodeReply(*reply);
  }

  TestEngine engine_;
};

TEST_F(AirtallyPlugin, GetSsidReadsTheFirstConnectedAdapterWithAnSsid) {
  WlanDouble wlan;
  ASSERT_TRUE(wlan.loaded()) << "the wlanapi.dll test double is not installed in this prefix";

  // The longest SSID the plugin still accepts.
  const std::string thirty_two = "abcdefghijklmnopqrstuvwxyz012345";
  // The explicit length keeps the embedded \x00 and the octets after it, so the plugin must pass
  // all six octets through unchanged.
  const std::string not_utf8("\xff\xfe\x00\x80\xc3\x28", 6);
  // open_result and enum_result script the status of the open and of the enumeration, 0 being
  // success; queries is how many connection queries the plugin must make, which shows where its
  // loop stopped.
  struct Case {
    const char* name;
    DWORD open_result;
    DWORD enum_result;
    std::vector<WlanDoubleInterface> adapters;
    std::optional<std::string> ssid;  // nullopt: null
    long queries;
  } cases[] = {
      {"no adapter", 0, 0, {}, std::nullopt, 0},
      {"only disconnected adapters",
       0,
       0,
       {Adapter(kDisconnected, "off"), Adapter(kNotReady, "cold")},
       std::nullopt,
       0},
      {"first connected reports length 0, the second has an SSID",
       0,
       0,
       {Adapter(kConnected, "hidden", 0), Adapter(kConnected, "home")},
       "home",
       2},
      {"a disconnected adapter before the connected one",
       0,
       0,
       {Adapter(kDisconnected, "stale"), Adapter(kConnected, "cafe")},
       "cafe",
       1},
      {"exactly 32 octets", 0, 0, {Adapter(kConnected, thirty_two)}, thirty_two, 1},
      {"a length of 33 is skipped",
       0,
       0,
       {Adapter(kConnected, thirty_two, 33), Adapter(kConnected, "next")},
       "next",
       2},
      {"only a length of 33", 0, 0, {Adapter(kConnected, thirty_two, 33)}, std::nullopt, 1},
      {"octets that are not UTF-8 arrive as they are",
       0,
       0,
       {Adapter(kConnected, not_utf8)},
       not_utf8,
       1},
      {"a failing query is skipped",
       0,
       0,
       {Adapter(kConnected, "broken", std::nullopt, ERROR_INVALID_STATE),
        Adapter(kConnected, "works")},
       "works",
       2},
      {"a query without data is skipped",
       0,
       0,
       {Adapter(kConnected, "empty", std::nullopt, ERROR_SUCCESS, true),
        Adapter(kConnected, "works")},
       "works",
       2},
      {"the loop stops at the first SSID",
       0,
       0,
       {Adapter(kConnected, "first"), Adapter(kConnected, "second")},
       "first",
       1},
      {"access denied at open",
       ERROR_ACCESS_DENIED,
       0,
       {Adapter(kConnected, "x")},
       std::nullopt,
       0},
      {"access denied at enumerate",
       0,
       ERROR_ACCESS_DENIED,
       {Adapter(kConnected, "x")},
       std::nullopt,
       0},
      {"access denied at a query ends the call",
       0,
       0,
       {Adapter(kConnected, "denied", std::nullopt, ERROR_ACCESS_DENIED),
        Adapter(kConnected, "never")},
       std::nullopt,
       1},
  };
  // Each case resets the double first, so its adapters and counters start fresh and each case
  // makes exactly one call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wlan.reset(c.open_result, c.enum_result);
    for (const auto& adapter : c.adapters) wlan.add(&adapter);

    MethodReply reply = Call("getSsid");
    ASSERT_EQ(reply.kind, ReplyKind::kSuccess);
    if (c.ssid) {
      EXPECT_EQ(reply.value, EncodableValue(*c.ssid));
    } else {
      EXPECT_TRUE(reply.value.IsNull());
    }

    WlanDoubleCounters n = wlan.Counters();
    // One open attempt per getSsid, including the cases where the open is denied.
    EXPECT_EQ(n.open_calls, 1);
    // These hold in every case, so each early return in GetSsid must still release what it holds.
    EXPECT_EQ(n.opens, n.closes) << "every open handle is closed";
    EXPECT_EQ(n.allocations, n.frees) << "every list and attributes record is freed";
    EXPECT_EQ(n.bad_closes + n.bad_frees + n.bad_arguments, 0);
    EXPECT_EQ(n.out_of_order, 0) << "attributes freed before the next query, the list before "
                                    "the handle is closed";
    // Example: "the loop stops at the first SSID" expects 1 query, so the second connected adapter
    // is never queried.
    EXPECT_EQ(n.queries, c.queries);
  }
}

TEST_F(AirtallyPlugin, GetSsidReportsOtherFailuresAsWlanError) {
  WlanDouble wlan;
  ASSERT_TRUE(wlan.loaded()) << "the wlanapi.dll test double is not installed in this prefix";
  // details is the status the plugin passes on; 0x80004005 does not fit an int32_t and is expected
  // as its wrapped negative value.
  struct Case {
    DWORD open_result;
    DWORD enum_result;
    const char* message;
    int32_t details;
  } cases[] = {
      {ERROR_SERVICE_NOT_ACTIVE, 0, "Failed to open WLAN handle", 1062},
      {ERROR_NOT_ENOUGH_MEMORY, 0, "Failed to open WLAN handle", 8},
      {0, ERROR_INVALID_HANDLE, "Failed to enumerate WLAN interfaces", 6},
      {0, 0x80004005, "Failed to enumerate WLAN interfaces", static_cast<int32_t>(0x80004005)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + std::string(" ") + std::to_string(c.details));
    wlan.reset(c.open_result, c.enum_result);
    // A connected adapter is present, so the error comes from the failing step and not from an
    // empty list; queries must stay 0 because the plugin stops at the open or the enumeration.
    WlanDoubleInterface adapter = Adapter(kConnected, "x");
    wlan.add(&adapter);

    MethodReply reply = Call("getSsid");
    ASSERT_EQ(reply.kind, ReplyKind::kError);
    EXPECT_EQ(reply.error_code, "WLAN_ERROR");
    EXPECT_EQ(reply.error_message, c.message);
    EXPECT_EQ(reply.error_details, EncodableValue(c.details));

    WlanDoubleCounters n = wlan.Counters();
    EXPECT_EQ(n.opens, n.closes);
    EXPECT_EQ(n.allocations, n.frees);
    EXPECT_EQ(n.queries, 0);
    EXPECT_EQ(n.bad_closes + n.bad_frees + n.bad_arguments, 0);
    EXPECT_EQ(n.out_of_order, 0) << "attributes freed before the next query, the list before "
                                    "the handle is closed";
  }
}

TEST_F(AirtallyPlugin, RepliesAreTheBytesTheFlutterSideReads) {
  WlanDouble wlan;
  ASSERT_TRUE(wlan.loaded()) << "the wlanapi.dll test double is not installed in this prefix";
  // The literal is split so that the hex escape \xff ends there rather than taking the digits 3
  // and 0 that follow; with them the string is exactly 32 octets.
  const std::string ssid(
      "\x01\xff"
      "30 more octets of network name",
      32);
  wlan.reset(0, 0);
  WlanDoubleInterface adapter = Adapter(kConnected, ssid);
  wlan.add(&adapter);

  // "getSsid" with null arguments, written out by hand.
  std::optional<Bytes> reply =
      engine_.Send("wifi_ssid", {0x07, 0x07, 'g', 'e', 't', 'S', 's', 'i', 'd', 0x00});
  ASSERT_TRUE(reply);
  // A fixed three-byte prefix and then the SSID's 32 octets as they are, so no octet may be
  // re-encoded on the way.
  Bytes expected = {0x00, 0x07, 0x20};
  expected.insert(expected.end(), ssid.begin(), ssid.end());
  EXPECT_EQ(*reply, expected);

  // Same engine and plugin, now with the open failing, to fix the bytes of an error reply as well.
  wlan.reset(ERROR_SERVICE_NOT_ACTIVE, 0);
  reply = engine_.Send("wifi_ssid", TestEngine::EncodeMethodCall("getSsid", EncodableValue()));
  ASSERT_TRUE(reply);
  // Built from the same error code and message that GetSsidReportsOtherFailuresAsWlanError checks
  // in decoded form.
  Bytes error = {0x01, 0x07, 10, 'W', 'L', 'A', 'N', '_', 'E', 'R', 'R', 'O', 'R', 0x07, 26};
  for (char ch : std::string("Failed to open WLAN handle")) error.push_back(ch);
  for (uint8_t b : {0x03, 0x26, 0x04, 0x00, 0x00}) error.push_back(b);
  EXPECT_EQ(*reply, error);
}

TEST_F(AirtallyPlugin, PermissionsAnswerZeroAndOtherNamesAreNotImplemented) {
  // One argument of each kind, so the permission answers are shown not to depend on them.
  const EncodableValue arguments[] = {
      EncodableValue(),
      EncodableValue(EncodableMap{{EncodableValue("permission"), EncodableValue("location")}}),
      EncodableValue(EncodableList{EncodableValue(true)}),
      EncodableValue("x"),
  };
  for (const char* method : {"checkPermission", "requestPermission"}) {
    for (const auto& argument : arguments) {
      std::optional<Bytes> reply =
          engine_.Send("wifi_ssid", TestEngine::EncodeMethodCall(method, argument));
      ASSERT_TRUE(reply) << method;
      // The same reply bytes for every permission call, whatever its argument.
      EXPECT_EQ(*reply, (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00})) << method;
    }
  }
  // Names are matched exactly: a different case, a trailing space or an empty name each fall
  // through to NotImplemented.
  for (const char* method : {"GetSsid", "getssid", "getSsid ", "getSSID", "checkpermission", ""}) {
    EXPECT_EQ(Call(method).kind, ReplyKind::kNotImplemented) << "'" << method << "'";
  }
  // None of it touched Native Wifi, which is loaded at run time only.
  EXPECT_EQ(GetModuleHandleW(L"wlanapi.dll"), nullptr);
  EXPECT_EQ(engine_.pending_reply_count(), 0u);
}

TEST_F(AirtallyPlugin, LoadsNativeWifiFromTheSystemDirectoryOnly) {
  // The build puts a wlanapi.dll beside this program; a search of the usual places would take
  // it first.
  if (GetModuleHandleW(L"wlanapi.dll")) {
    GTEST_SKIP() << "wlanapi.dll is already loaded in this process; run this test on its own";
  }
  // The decoy's path is the program's own directory with wlanapi.dll as the file name.
  wchar_t program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  std::wstring decoy(program);
  decoy.replace(decoy.find_last_of(L'\\') + 1, std::wstring::npos, L"wlanapi.dll");
  // The test requires the decoy to exist, since only then does loading from elsewhere prove
  // anything.
  ASSERT_NE(GetFileAttributesW(decoy.c_str()), INVALID_FILE_ATTRIBUTES);

  // The library was not loaded before this call, so this getSsid is what makes the plugin load it.
  MethodReply reply = Call("getSsid");
  ASSERT_EQ(reply.kind, ReplyKind::kSuccess);
  HMODULE loaded = GetModuleHandleW(L"wlanapi.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(loaded, path, MAX_PATH), 0u);
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring expected = std::wstring(system) + L"\\wlanapi.dll";
  // _wcsicmp ignores case, as Windows paths compare without it.
  EXPECT_EQ(_wcsicmp(path, expected.c_str()), 0) << "loaded from " << to_utf8(path);
}

// Run with the double built without WlanQueryInterface in the system directory (the test entry
// airtally_plugin_test.WithoutWlanQueryInterface swaps it in, and only that entry runs this
// case); skipped with the complete double.
TEST_F(AirtallyPlugin, ALibraryLackingAFunctionIsNeverCalled) {
  WlanDouble wlan;
  ASSERT_TRUE(wlan.loaded()) << "the wlanapi.dll test double is not installed in this prefix";
  // Looks in the wlanapi.dll that WlanDouble has just loaded from the system directory.
  if (GetProcAddress(GetModuleHandleW(L"wlanapi.dll"), "WlanQueryInterface") != nullptr) {
    GTEST_SKIP() << "the Native Wifi library in the system directory is complete";
  }
  wlan.reset(0, 0);
  WlanDoubleInterface adapter = Adapter(kConnected, "home");
  wlan.add(&adapter);

  MethodReply reply = Call("getSsid");
  ASSERT_EQ(reply.kind, ReplyKind::kSuccess);
  EXPECT_TRUE(reply.value.IsNull());
  WlanDoubleCounters n = wlan.Counters();
  // A library lacking one function is not used at all: the plugin answers null before opening any
  // handle.
  EXPECT_EQ(n.open_calls, 0) << "no function of an incomplete library is called";
  EXPECT_EQ(n.enumerations + n.queries + n.closes + n.bad_closes + n.frees + n.bad_frees, 0);
}

TEST_F(AirtallyPlugin, WithoutNativeWifiGetSsidIsNullAndTheLoadIsTriedOnce) {
  if (GetModuleHandleW(L"wlanapi.dll")) {
    GTEST_SKIP() << "wlanapi.dll is already loaded in this process; run this test on its own";
  }
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  wchar_t log_path[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(folder, L"wld", 0, log_path), 0u);
  // Points the double at the log file, in which it is expected to write one line for each load
  // attempt while refusing to load.
  ASSERT_TRUE(SetEnvironmentVariableW(WLAN_DOUBLE_REFUSE_LOAD_VARIABLE, log_path));

  // Three calls, so a plugin that retried the load on each call would leave three lines.
  for (int i = 0; i < 3; ++i) {
    MethodReply reply = Call("getSsid");
    ASSERT_EQ(reply.kind, ReplyKind::kSuccess) << "call " << i;
    EXPECT_TRUE(reply.value.IsNull()) << "call " << i;
  }
  // Cleared before the checks, so a later test in this process can load the double normally.
  SetEnvironmentVariableW(WLAN_DOUBLE_REFUSE_LOAD_VARIABLE, nullptr);

  std::ifstream log(log_path);
  std::stringstream attempts;
  attempts << log.rdbuf();
  log.close();
  DeleteFileW(log_path);
  // One line for three calls: the failed load is remembered and not tried again.
  EXPECT_EQ(attempts.str(), "load\n") << "the library is loaded once per process";
  // The refused load leaves no module behind in the process.
  EXPECT_EQ(GetModuleHandleW(L"wlanapi.dll"), nullptr);
}

}  // namespace
