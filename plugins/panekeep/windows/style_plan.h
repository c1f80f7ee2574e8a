#ifndef PANEKEEP_STYLE_PLAN_H_
#define PANEKEEP_STYLE_PLAN_H_

// What the window style asks of the system, decided from plain values: the effect, the title
// bar, the corner and brightness wishes and the OS build number. No system header here, so the
// decisions for builds this machine is not (17134, 17763, 18985, Windows 11) can be checked
// directly, and the thin layer in window_style.cpp only makes the calls.

#include <cstdint>
#include <optional>
#include <string>

namespace window {

enum class TitleBarStyle : int32_t { kNormal = 0, kHidden = 1 };

enum class WindowEffect : int32_t {
  kNone = 0,
  kTransparent = 1,
  kBlur = 2,
  kAcrylic = 3,
  kMica = 4,
};

// Builds from which the system offers what the style uses.
inline constexpr int32_t kAcrylicBuild = 17134;
inline constexpr int32_t kDarkModeBuild = 17763;
inline constexpr int32_t kDarkModeAttribute20Build = 18985;
inline constexpr int32_t kWindows11Build = 22000;

// Accent states of the composition attribute.
inline constexpr int32_t kAccentDisabled = 0;
inline constexpr int32_t kAccentTransparentGradient = 2;
inline constexpr int32_t kAccentBlurBehind = 3;
inline constexpr int32_t kAccentAcrylicBlurBehind = 4;

// Desktop Window Manager attributes and values the style writes.
inline constexpr uint32_t kDwmUseImmersiveDarkModeOld = 19;
inline constexpr uint32_t kDwmUseImmersiveDarkMode = 20;
inline constexpr uint32_t kDwmWindowCornerPreference = 33;
inline constexpr uint32_t kDwmSystemBackdropType = 38;
inline constexpr int32_t kCornerDoNotRound = 1;
inline constexpr int32_t kCornerRound = 2;
inline constexpr int32_t kBackdropNone = 1;
inline constexpr int32_t kBackdropMainWindow = 2;

std::optional<TitleBarStyle> ParseTitleBarStyle(const std::string& name);
std::optional<WindowEffect> ParseEffect(const std::string& name);

// Whether this system can show effect, given its build and whether user32 offers the
// composition-attribute function.
bool EffectSupportedOn(WindowEffect effect, int32_t build, bool has_composition_function);

// 0xAARRGGBB (the channel's colour) to 0xAABBGGRR (the accent's colour).
uint32_t SwapRedBlue(uint32_t argb);

// How the frame margins are extended into the client area.
enum class MarginsKind {
  kZero,          // all four 0
  kWholeWindow,   // all four -1
  kCaptionHeight  // top = the height of a standard caption with its top frame, the rest 0
};

struct DwmAttributeWrite {
  uint32_t attribute;
  int32_t value;
};

// Everything one application of the style writes, in the order it is written.
struct StylePlan {
  int32_t accent_state = kAccentDisabled;
  uint32_t accent_colour = 0;  // 0xAABBGGRR
  MarginsKind margins = MarginsKind::kZero;
  std::optional<DwmAttributeWrite> corner_preference;
  std::optional<DwmAttributeWrite> backdrop_type;
  std::optional<DwmAttributeWrite> dark_mode;
  bool keep_system_menu = true;  // WS_SYSMENU set (true) or cleared (false)
};

struct StyleWishes {
  TitleBarStyle title_bar_style = TitleBarStyle::kNormal;
  bool window_button_visibility = true;
  std::optional<bool> rounded_corners;
  WindowEffect effect = WindowEffect::kNone;
  uint32_t tint = 0;
  std::optional<bool> dark_mode;
};

StylePlan PlanStyle(const StyleWishes& wishes, int32_t build);

// Whether the hidden title bar keeps a one-pixel strip at the top of the client area (which the
// message hook paints and hit-tests as the top resize edge).
bool HasTopInset(const StyleWishes& wishes, int32_t build, bool zoomed, bool thick_frame);

}  // namespace window

#endif  // PANEKEEP_STYLE_PLAN_H_
