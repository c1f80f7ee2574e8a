/*
 * Checks the shared error and text helpers: how an Error with a context chain renders as a report,
 * and the fixed wording of the service-manager error forms. Also covered are how OS error codes
 * become system text with the code appended, and UTF-16/UTF-8 conversion and validity checks.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/os_error.h"
#include "common/text.h"

namespace corvane {
namespace {

// Each context() pushes the earlier message into the causes, so the newest context is the
// headline. Causes are listed from outer to inner and are numbered only when there are two or
// more.
TEST(ErrorReport, PrintsMessageAndCauseBlocks) {
  struct Case {
    Error error;
    const char* expected;
  };
  const Case cases[] = {
      {Error("unknown helper command: x"), "Error: unknown helper command: x\n"},
      {Error("inner").context("outer"), "Error: outer\n\nCaused by:\n    inner\n"},
      {Error("deep").context("middle").context("outer"),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: deep\n"},
      {Error("line one\nline two").context("outer"),
       "Error: outer\n\nCaused by:\n    line one\n    line two\n"},
      {Error("a\nb").context("middle").context("outer"),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: a\n       b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.report(), c.expected);
}

// After one context, both levels made by Error::winapi become causes: the generic winapi message
// first, then the system text. os_code still returns the original code.
TEST(ErrorReport, ServiceManagerErrorWrapsTheSystemText) {
  const Error e = Error::winapi(5).context("create helper service");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.message(), "create helper service");
  EXPECT_EQ(e.causes()[0], "IO error in winapi call");
  EXPECT_EQ(e.causes()[1], os_error_text(5));
  EXPECT_EQ(e.os_code(), 5);
}

// invalid_value keeps the offending number in its single cause, and nul_byte_in_element names the
// element's index in its message.
TEST(ErrorReport, ServiceManagerErrorOtherForms) {
  EXPECT_EQ(Error::nul_byte("service name").report(), "Error: service name contains a nul byte\n");
  EXPECT_EQ(Error::nul_byte_in_element("launch argument", 1).message(),
            "launch argument contains a nul byte in element at 1 index");
  const Error bad = Error::invalid_value("service status", 99);
  EXPECT_EQ(bad.message(), "invalid service status value");
  ASSERT_EQ(bad.causes().size(), 1u);
  EXPECT_EQ(bad.causes()[0], "invalid unsigned integer for the target type: 99");
}

// The system text carries no newline and no space before the appended " (os error N)" suffix, and
// some text precedes that suffix.
TEST(OsErrorText, SystemTextTrimmedWithCode) {
  const std::string text = os_error_text(2);
  EXPECT_NE(text.find(" (os error 2)"), std::string::npos);
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_NE(text[text.size() - std::string(" (os error 2)").size() - 1], ' ');
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// A code with no system message still gets text describing the failed lookup. The requested code,
// 0x2345678, appears in decimal as 36984440 both in the lead and in the suffix.
TEST(OsErrorText, UnknownCodeFallsBackToLookupError) {
  const std::string text = os_error_text(0x2345678);
  EXPECT_EQ(text.rfind("OS Error 36984440 (FormatMessageW() returned error ", 0), 0u) << text;
  EXPECT_NE(text.find(") (os error 36984440)"), std::string::npos) << text;
}

// Each unpaired high or low surrogate becomes the three-byte replacement sequence, while a proper
// pair becomes one four-byte sequence.
TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(to_utf8(L"abc"), "abc");
  EXPECT_EQ(to_utf8(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_utf8(std::wstring{wchar_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8(std::wstring{wchar_t(0x00E9)}), "\xC3\xA9");
  EXPECT_FALSE(is_valid_utf16(std::wstring{wchar_t(0xD800)}));
  EXPECT_TRUE(is_valid_utf16(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
}

// UTF-8 validity rejects stray bytes, truncated sequences and encoded surrogates; to_wide turns a
// four-byte sequence back into a surrogate pair.
TEST(Utf8, ValidityAndWidening) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_EQ(to_wide("\xF0\x9F\x98\x80"), (std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
}

}  // namespace
}  // namespace corvane
