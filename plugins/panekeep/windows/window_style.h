#ifndef PANEKEEP_WINDOW_STYLE_H_
#define PANEKEEP_WINDOW_STYLE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "style_plan.h"

namespace window {

// The accent record of user32's composition attribute (a system format).
struct AccentPolicy {
  int32_t accent_state;
  int32_t accent_flags;
  uint32_t gradient_colour;  // 0xAABBGGRR
  int32_t animation_id;
};

struct CompositionAttributeData {
  uint32_t attribute;  // 19: accent policy
  void* data;
  SIZE_T size;
};

inline constexpr uint32_t kAccentPolicyAttribute = 19;
inline constexpr int32_t kAccentFlags = 2;

using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);

// The OS build number, read once per process from ntdll's RtlGetVersion (0 when that fails).
int32_t GetOsBuildNumber();
bool IsWindows11OrLater();
// user32's undocumented SetWindowCompositionAttribute, looked up once per process; may be null.
SetWindowCompositionAttributeFn GetSetWindowCompositionAttribute();
bool IsEffectSupported(WindowEffect effect);

// How the host window should look. Each setter stores its values and writes the whole record
// onto the window (nothing is written while there is no window yet).
struct WindowStyle {
  TitleBarStyle title_bar_style = TitleBarStyle::kNormal;
  bool window_button_visibility = true;
  std::optional<bool> rounded_corners;
  WindowEffect effect = WindowEffect::kNone;
  uint32_t tint = 0;
  std::optional<bool> dark_mode;

  // 1 when the hidden title bar leaves a one-pixel strip at the top of window's client area.
  int TopInset(HWND window) const;
  void Apply(HWND window) const;

  void SetTitleBarStyle(TitleBarStyle style, bool button_visibility, HWND window);
  void SetRoundedCorners(bool rounded, HWND window);
  void SetEffect(WindowEffect new_effect, uint32_t new_tint, std::optional<bool> dark, HWND window);

  StyleWishes wishes() const;
};

}  // namespace window

#endif  // PANEKEEP_WINDOW_STYLE_H_
