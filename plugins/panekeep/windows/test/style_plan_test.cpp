/*
 * Checks the planning functions from style_plan.h against tables of cases, with no window
 * involved. The cases cover exact name parsing, whether an effect is supported on a given Windows
 * build, the red/blue swap of accent colours, and the full StylePlan that PlanStyle derives from
 * StyleWishes and a build number. Each row is one input combination with its expected outcome, and
 * failures print the row's label. Planned DWM attribute writes are compared by attribute number
 * and value through SameWrite, which also treats two absent writes as equal.
 */
#include "style_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace window {
namespace {

TEST(StyleNames, MatchExactly) {
  EXPECT_EQ(ParseTitleBarStyle("normal"), TitleBarStyle::kNormal);
  EXPECT_EQ(ParseTitleBarStyle("hidden"), TitleBarStyle::kHidden);
  EXPECT_EQ(ParseEffect("none"), WindowEffect::kNone);
  EXPECT_EQ(ParseEffect("transparent"), WindowEffect::kTransparent);
  EXPECT_EQ(ParseEffect("blur"), WindowEffect::kBlur);
  EXPECT_EQ(ParseEffect("acrylic"), WindowEffect::kAcrylic);
  EXPECT_EQ(ParseEffect("mica"), WindowEffect::kMica);
  // Parsing is exact and case-sensitive: extra spaces, other letter case, prefixes and the empty
  // string all give no value.
  for (const char* name : {"Hidden", "hidden ", " normal", "", "hid"}) {
    EXPECT_FALSE(ParseTitleBarStyle(name)) << name;
  }
  for (const char* name : {"Mica", "mica ", "NONE", "", "acryl"}) {
    EXPECT_FALSE(ParseEffect(name)) << name;
  }
  // The embedded NUL makes the string length 5, so it must not match "mica"; the whole std::string
  // is compared, not a C string.
  EXPECT_FALSE(ParseEffect(std::string("mica\0", 5)));
}

TEST(EffectSupport, FollowsBuildAndCompositionFunction) {
  struct Case {
    WindowEffect effect;
    int32_t build;
    bool function;
    bool supported;
  };
  // The rows cover these thresholds. None is supported even at build 0, and Transparent and Blur
  // depend only on the composition function. Acrylic needs the function and build 17134 or later,
  // and Mica needs build 22000 or later but not the function. The out-of-range value 5 is
  // unsupported even when every condition is met.
  const std::vector<Case> cases = {
      {WindowEffect::kNone, 0, false, true},
      {WindowEffect::kTransparent, 7601, true, true},
      {WindowEffect::kTransparent, 30000, false, false},
      {WindowEffect::kBlur, 7601, true, true},
      {WindowEffect::kBlur, 22000, false, false},
      {WindowEffect::kAcrylic, 17133, true, false},
      {WindowEffect::kAcrylic, 17134, true, true},
      {WindowEffect::kAcrylic, 17134, false, false},
      {WindowEffect::kMica, 21999, true, false},
      {WindowEffect::kMica, 22000, false, true},
      {WindowEffect::kMica, 0, true, false},
      {static_cast<WindowEffect>(5), 30000, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectSupportedOn(c.effect, c.build, c.function), c.supported)
        << static_cast<int>(c.effect) << " on " << c.build << " function " << c.function;
  }
}

TEST(StylePlan, AccentColourSwapsRedAndBlueOnly) {
  // Bytes 0 and 2 change places and bytes 1 and 3 stay put, so 0x80123456 becomes 0x80563412.
  EXPECT_EQ(SwapRedBlue(0x80123456u), 0x80563412u);
  EXPECT_EQ(SwapRedBlue(0xFF0000FFu), 0xFFFF0000u);
  EXPECT_EQ(SwapRedBlue(0x00AB00CDu), 0x00CD00ABu);
  EXPECT_EQ(SwapRedBlue(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Wraps an attribute number and value as an expected write.
std::optional<DwmAttributeWrite> Write(uint32_t attribute, int32_t value) {
  return DwmAttributeWrite{attribute, value};
}

bool SameWrite(const std::optional<DwmAttributeWrite>& a,
               const std::optional<DwmAttributeWrite>& b) {
  // Unequal when only one side holds a write; equal when neither does or both hold the same
  // attribute and value.
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->attribute == b->attribute && a->value == b->value);
}

TEST(StylePlan, EffectsAndTitleBarAcrossBuilds) {
  struct Case {
    const char* what;
    StyleWishes wishes;
    int32_t build;
    int32_t accent_state;
    uint32_t accent_colour;
    MarginsKind margins;
    std::optional<DwmAttributeWrite> backdrop;
  };
  const uint32_t tint = 0x80102030u;
  // tint with its red and blue bytes exchanged, the colour expected wherever an accent is applied.
  const uint32_t swapped = 0x80302010u;
  // Sets only the effect, the shared tint and the title style, and leaves every other wish at its
  // default.
  auto with = [&](WindowEffect effect, TitleBarStyle title = TitleBarStyle::kNormal) {
    StyleWishes w;
    w.effect = effect;
    w.tint = tint;
    w.title_bar_style = title;
    return w;
  };
  // Transparent, Blur and Acrylic give accent states 2, 3 and 4 with the swapped tint. From build
  // 22000 an attribute 38 write appears: 2 for Mica, which also takes whole-window margins and no
  // accent, and 1 otherwise. A hidden title bar with no effect uses caption-height margins before
  // 22000 and zero margins from 22000.
  const std::vector<Case> cases = {
      {"default", StyleWishes{}, 7601, 0, 0, MarginsKind::kZero, std::nullopt},
      {"transparent", with(WindowEffect::kTransparent), 7601, 2, swapped, MarginsKind::kZero,
       std::nullopt},
      {"blur", with(WindowEffect::kBlur), 18362, 3, swapped, MarginsKind::kZero, std::nullopt},
      {"acrylic 17134", with(WindowEffect::kAcrylic), 17134, 4, swapped, MarginsKind::kZero,
       std::nullopt},
      {"acrylic 21999", with(WindowEffect::kAcrylic), 21999, 4, swapped, MarginsKind::kZero,
       std::nullopt},
      {"acrylic 22000", with(WindowEffect::kAcrylic), 22000, 4, swapped, MarginsKind::kZero,
       Write(38, 1)},
      {"mica 22000", with(WindowEffect::kMica), 22000, 0, 0, MarginsKind::kWholeWindow,
       Write(38, 2)},
      {"mica 22621 hidden", with(WindowEffect::kMica, TitleBarStyle::kHidden), 22621, 0, 0,
       MarginsKind::kWholeWindow, Write(38, 2)},
      {"none 22000", with(WindowEffect::kNone), 22000, 0, 0, MarginsKind::kZero, Write(38, 1)},
      {"hidden none 7601", with(WindowEffect::kNone, TitleBarStyle::kHidden), 7601, 0, 0,
       MarginsKind::kCaptionHeight, std::nullopt},
      {"hidden none 21999", with(WindowEffect::kNone, TitleBarStyle::kHidden), 21999, 0, 0,
       MarginsKind::kCaptionHeight, std::nullopt},
      {"hidden none 22000", with(WindowEffect::kNone, TitleBarStyle::kHidden), 22000, 0, 0,
       MarginsKind::kZero, Write(38, 1)},
      {"hidden blur 7601", with(WindowEffect::kBlur, TitleBarStyle::kHidden), 7601, 3, swapped,
       MarginsKind::kZero, std::nullopt},
  };
  for (const Case& c : cases) {
    const StylePlan plan = PlanStyle(c.wishes, c.build);
    EXPECT_EQ(plan.accent_state, c.accent_state) << c.what;
    EXPECT_EQ(plan.accent_colour, c.accent_colour) << c.what;
    EXPECT_EQ(plan.margins, c.margins) << c.what;
    EXPECT_TRUE(SameWrite(plan.backdrop_type, c.backdrop)) << c.what;
    // No row asks for corners or dark mode, so neither write is planned.
    EXPECT_FALSE(plan.corner_preference) << c.what;
    EXPECT_FALSE(plan.dark_mode) << c.what;
  }
}

TEST(StylePlan, DarkModeAttributeByBuild) {
  struct Case {
    std::optional<bool> dark;
    int32_t build;
    std::optional<DwmAttributeWrite> expected;
  };
  // Dark mode is written only from build 17763, as attribute 19 up to 18984 and as attribute 20
  // from 18985, with value 1 or 0; with no wish, nothing is written even on a recent build.
  const std::vector<Case> cases = {
      {true, 0, std::nullopt},      {true, 17762, std::nullopt},
      {true, 17763, Write(19, 1)},  {false, 17763, Write(19, 0)},
      {true, 18984, Write(19, 1)},  {true, 18985, Write(20, 1)},
      {false, 22631, Write(20, 0)}, {std::nullopt, 22631, std::nullopt},
  };
  for (const Case& c : cases) {
    StyleWishes wishes;
    wishes.dark_mode = c.dark;
    EXPECT_TRUE(SameWrite(PlanStyle(wishes, c.build).dark_mode, c.expected))
        << "build " << c.build << " dark " << c.dark.value_or(false);
  }
}

TEST(StylePlan, CornersAndSystemMenu) {
  StyleWishes wishes;
  // Corners are written only when asked for, and then on any build: value 2 for rounded and 1 for
  // not, even at 7601.
  EXPECT_FALSE(PlanStyle(wishes, 22000).corner_preference);
  wishes.rounded_corners = true;
  EXPECT_TRUE(SameWrite(PlanStyle(wishes, 7601).corner_preference, Write(33, 2)));
  wishes.rounded_corners = false;
  EXPECT_TRUE(SameWrite(PlanStyle(wishes, 22000).corner_preference, Write(33, 1)));

  struct Case {
    TitleBarStyle title;
    bool buttons;
    bool keep_system_menu;
  };
  // The system menu is dropped only for a hidden title bar without window buttons; the other three
  // combinations keep it.
  for (const Case& c :
       {Case{TitleBarStyle::kHidden, false, false}, Case{TitleBarStyle::kHidden, true, true},
        Case{TitleBarStyle::kNormal, false, true}, Case{TitleBarStyle::kNormal, true, true}}) {
    StyleWishes w;
    w.title_bar_style = c.title;
    w.window_button_visibility = c.buttons;
    EXPECT_EQ(PlanStyle(w, 7601).keep_system_menu, c.keep_system_menu);
  }
}

TEST(StylePlan, TopInsetOnlyForPlainHiddenResizableWindowBeforeWindows11) {
  struct Case {
    const char* what;
    TitleBarStyle title;
    WindowEffect effect;
    int32_t build;
    bool zoomed;
    bool thick_frame;
    bool inset;
  };
  // Each row differs from "plain hidden" in one respect, and each of these removes the inset:
  // build 22000, a normal title, an effect, a zoomed window or no thick frame; builds 0 and 21999
  // still count as before 22000.
  const std::vector<Case> cases = {
      {"plain hidden", TitleBarStyle::kHidden, WindowEffect::kNone, 7601, false, true, true},
      {"build 0", TitleBarStyle::kHidden, WindowEffect::kNone, 0, false, true, true},
      {"build 21999", TitleBarStyle::kHidden, WindowEffect::kNone, 21999, false, true, true},
      {"build 22000", TitleBarStyle::kHidden, WindowEffect::kNone, 22000, false, true, false},
      {"normal title", TitleBarStyle::kNormal, WindowEffect::kNone, 7601, false, true, false},
      {"an effect", TitleBarStyle::kHidden, WindowEffect::kAcrylic, 7601, false, true, false},
      {"zoomed", TitleBarStyle::kHidden, WindowEffect::kNone, 7601, true, true, false},
      {"no thick frame", TitleBarStyle::kHidden, WindowEffect::kNone, 7601, false, false, false},
  };
  for (const Case& c : cases) {
    StyleWishes w;
    w.title_bar_style = c.title;
    w.effect = c.effect;
    // The zoomed and thick-frame states are passed in as arguments, so no window is needed.
    EXPECT_EQ(HasTopInset(w, c.build, c.zoomed, c.thick_frame), c.inset) << c.what;
  }
}

}  // namespace
}  // namespace window
