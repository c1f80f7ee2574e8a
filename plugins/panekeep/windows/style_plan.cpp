/*
 * Decides from plain values what the window style asks of the system. The two Parse functions map
 * channel names to enums, and EffectSupportedOn gates an effect on the build and on the
 * composition function. PlanStyle turns StyleWishes and a build into one StylePlan. HasTopInset
 * repeats PlanStyle's caption-height margin condition and adds the zoom and frame state.
 */
#include "style_plan.h"

namespace window {

// Exact, case-sensitive match; any other name, the empty one included, gives nullopt.
std::optional<TitleBarStyle> ParseTitleBarStyle(const std::string& name) {
  if (name == "normal") return TitleBarStyle::kNormal;
  if (name == "hidden") return TitleBarStyle::kHidden;
  return std::nullopt;
}

std::optional<WindowEffect> ParseEffect(const std::string& name) {
  if (name == "none") return WindowEffect::kNone;
  if (name == "transparent") return WindowEffect::kTransparent;
  if (name == "blur") return WindowEffect::kBlur;
  if (name == "acrylic") return WindowEffect::kAcrylic;
  if (name == "mica") return WindowEffect::kMica;
  return std::nullopt;
}

// Mica needs only the Windows 11 build, not the composition function; acrylic needs both.
bool EffectSupportedOn(WindowEffect effect, int32_t build, bool has_composition_function) {
  switch (effect) {
    case WindowEffect::kNone:
      return true;
    case WindowEffect::kTransparent:
    case WindowEffect::kBlur:
      return has_composition_function;
    case WindowEffect::kAcrylic:
      return has_composition_function && build >= kAcrylicBuild;
    case WindowEffect::kMica:
      return build >= kWindows11Build;
  }
  // Reached only by a value outside the five enumerators.
  return false;
}

uint32_t SwapRedBlue(uint32_t argb) {
  // Keeps alpha and green and exchanges the low and third bytes: 0x40102030 becomes 0x40302010.
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

StylePlan PlanStyle(const StyleWishes& wishes, int32_t build) {
  StylePlan plan;
  // Stays kBackdropNone unless mica is asked for, so a later non-mica plan on Windows 11 writes
  // the backdrop back to none.
  int32_t backdrop = kBackdropNone;
  switch (wishes.effect) {
    case WindowEffect::kTransparent:
      plan.accent_state = kAccentTransparentGradient;
      break;
    case WindowEffect::kBlur:
      plan.accent_state = kAccentBlurBehind;
      break;
    case WindowEffect::kAcrylic:
      plan.accent_state = kAccentAcrylicBlurBehind;
      break;
    case WindowEffect::kMica:
      backdrop = kBackdropMainWindow;
      break;
    case WindowEffect::kNone:
      break;
  }
  // Only the three accent effects convert the tint; with none or mica the colour stays 0.
  if (plan.accent_state != kAccentDisabled) plan.accent_colour = SwapRedBlue(wishes.tint);

  // Mica is checked first, so it wins over the caption-height case.
  if (wishes.effect == WindowEffect::kMica) {
    plan.margins = MarginsKind::kWholeWindow;
  } else if (wishes.title_bar_style == TitleBarStyle::kHidden &&
             wishes.effect == WindowEffect::kNone && build < kWindows11Build) {
    // Before Windows 11 the frame keeps its shadow only while some of it reaches into the client
    // area; a caption's height of it does that without showing.
    plan.margins = MarginsKind::kCaptionHeight;
  }

  if (wishes.rounded_corners) {
    plan.corner_preference = DwmAttributeWrite{
        kDwmWindowCornerPreference, *wishes.rounded_corners ? kCornerRound : kCornerDoNotRound};
  }
  // Written for every effect from Windows 11 on, and never before it.
  if (build >= kWindows11Build) {
    plan.backdrop_type = DwmAttributeWrite{kDwmSystemBackdropType, backdrop};
  }
  if (wishes.dark_mode && build >= kDarkModeBuild) {
    // The attribute was numbered 19 until it became documented as 20.
    uint32_t attribute =
        build >= kDarkModeAttribute20Build ? kDwmUseImmersiveDarkMode : kDwmUseImmersiveDarkModeOld;
    plan.dark_mode = DwmAttributeWrite{attribute, *wishes.dark_mode ? 1 : 0};
  }
  // Cleared only when the title bar is hidden and the window buttons are not visible.
  plan.keep_system_menu =
      !(wishes.title_bar_style == TitleBarStyle::kHidden && !wishes.window_button_visibility);
  return plan;
}

// True only in the hidden, no-effect, pre-Windows-11 case that also gets caption-height margins,
// and then only when the window is not zoomed and has a thick frame.
bool HasTopInset(const StyleWishes& wishes, int32_t build, bool zoomed, bool thick_frame) {
  if (wishes.title_bar_style != TitleBarStyle::kHidden) return false;
  if (wishes.effect != WindowEffect::kNone) return false;
  if (build >= kWindows11Build) return false;
  if (zoomed) return false;
  return thick_frame;
}

}  // namespace window
