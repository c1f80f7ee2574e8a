#include "cli/process_owner_sid.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace corvane {
namespace {

// The SID of the signed-in user, found by name rather than through a token.
std::string sid_of_current_user_by_name() {
  wchar_t name[256];
  DWORD name_len = 256;
  if (!GetUserNameW(name, &name_len)) return "GetUserNameW failed";
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD sid_len = static_cast<DWORD>(sid.size());
  wchar_t domain[256];
  DWORD domain_len = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, name, sid.data(), &sid_len, domain, &domain_len, &use)) {
    return "LookupAccountNameW failed";
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &text)) return "ConvertSidToStringSidW failed";
  std::string out = to_utf8(text);
  LocalFree(text);
  return out;
}

// Starts a short-lived child, waits for its end and gives its (now free) process ID.
DWORD pid_of_ended_process() {
  wchar_t cmd[] = L"cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return 0;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The system may hold the ended process a moment longer; wait until its ID names nothing.
  for (int i = 0; i < 600; ++i) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
    if (h == nullptr) return pi.dwProcessId;
    CloseHandle(h);
    Sleep(100);
  }
  return 0;
}

TEST(ProcessOwnerSid, OwnProcessIsTheSignedInUser) {
  const auto sid = process_owner_sid(GetCurrentProcessId());
  ASSERT_TRUE(sid.ok()) << sid.error().report();
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
  EXPECT_EQ(*sid, sid_of_current_user_by_name());
  // Asked again, the same answer: nothing is kept between calls.
  EXPECT_EQ(process_owner_sid(GetCurrentProcessId()).value(), *sid);
}

TEST(ProcessOwnerSid, ProcessThatIsGoneGivesTheSystemError) {
  const DWORD gone = pid_of_ended_process();
  ASSERT_NE(gone, 0u);
  for (const DWORD pid : {gone, DWORD{0}}) {
    const auto sid = process_owner_sid(pid);
    ASSERT_FALSE(sid.ok()) << pid;
    EXPECT_TRUE(sid.error().causes().empty());
    ASSERT_TRUE(sid.error().os_code().has_value());
    EXPECT_NE(*sid.error().os_code(), 0);
    EXPECT_NE(sid.error().message().find(" (os error "), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
