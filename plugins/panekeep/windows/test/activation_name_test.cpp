/*
 * Checks HashPathUnits over whole UTF-16 code units, and ActivationMessageName's formatting of a
 * 64-bit hash as a fixed prefix plus lower-case hex.
 */
#include "activation_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace window {
namespace {

TEST(ActivationName, HashesWholeUtf16Units) {
  struct Case {
    std::u16string units;
    uint64_t hash;
  };
  // The embedded-NUL case is built with an explicit length so that both units reach the hash.
  const std::vector<Case> cases = {
      {u"", 0xcbf29ce484222325ull},
      {u"a", 0xaf63dc4c8601ec8cull},
      // One unit 0x0100 is not the bytes 00 01.
      {u"\u0100", 0xaf62bd4c860004dfull},
      {std::u16string(u"\0\u0001", 2), 0x08328707b4eb6e3aull},
      {u"z:\\work\\app\\runner.exe", 0x74cf12b9bd10ce6full},
  };
  for (const Case& c : cases) EXPECT_EQ(HashPathUnits(c.units), c.hash);
}

TEST(ActivationName, LowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(ActivationMessageName(HashPathUnits(u"")), "panekeep.activate:cbf29ce484222325");
  // A hash below 2^60 has fewer than sixteen digits.
  EXPECT_EQ(ActivationMessageName(HashPathUnits(u"baa")), "panekeep.activate:39231913392937");
  // Formatting alone: 0x0F prints as one digit, 0 prints as "0" rather than an empty suffix, and
  // the maximum fills all sixteen digits.
  EXPECT_EQ(ActivationMessageName(0x0Full), "panekeep.activate:f");
  EXPECT_EQ(ActivationMessageName(0), "panekeep.activate:0");
  EXPECT_EQ(ActivationMessageName(0xFFFFFFFFFFFFFFFFull), "panekeep.activate:ffffffffffffffff");
}

}  // namespace
}  // namespace window
