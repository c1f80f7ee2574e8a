/*
 * Checks process_owner_sid against a second route to the same answer. For the test's own process,
 * it must match the SID looked up from the signed-in user's name, and a repeat call must give it
 * again. For an ended process and for pid 0, it must fail with one error that has no causes,
 * carries a nonzero OS code and shows that code in its message.
 */
#include "cli/process_owner_sid.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "common/text.h"

namespace corvane {
namespace {

using testing::pid_of_ended_process;

// The SID of the signed-in user, found by name rather than through a token.
std::string sid_of_current_user_by_name() {
  wchar_t name[256];
  DWORD name_len = 256;
  // Failures come back as text that can never equal a SID, so the comparison in the test fails and
  // shows which step went wrong.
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
  // pid 0 is tried alongside the ended process and must fail the same way, with the OS code and no
  // nested causes.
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
