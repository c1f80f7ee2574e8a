/*
 * Applies the plugin's window appearance to a top-level window: title bar style, button
 * visibility, rounded corners, backdrop effect, tint and dark mode. Each setter stores its wishes
 * and calls Apply. Apply asks PlanStyle for a plan from the wishes and the OS build number, writes
 * DWM margins and attributes, the system menu bit and an accent policy, and then forces a frame
 * change. The build number and the user32 composition export are looked up once and cached.
 */
#include "window_style.h"

#include <dwmapi.h>

#include <cstring>

namespace window {

// The layouts must match what SetWindowCompositionAttribute reads: on 64-bit the data pointer sits
// at offset 8 after padding, for 24 bytes in all.
static_assert(sizeof(AccentPolicy) == 16);
static_assert(sizeof(void*) != 8 || sizeof(CompositionAttributeData) == 24);
static_assert(offsetof(CompositionAttributeData, data) == sizeof(void*));

namespace {

// ntdll's version query, which unlike GetVersionEx does not depend on the executable's
// compatibility manifest.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// Through void (*)(): the address of an exported function, called by its real signature.
template <typename Function>
Function ExportedFunction(HMODULE module, const char* name) {
  // A missing export gives null, which callers check before any call.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Any failure, whether no ntdll handle, no export or a nonzero status, gives build 0.
int32_t ReadOsBuildNumber() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return 0;
  auto rtl_get_version = ExportedFunction<RtlGetVersionFn>(ntdll, "RtlGetVersion");
  if (rtl_get_version == nullptr) return 0;
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtl_get_version(&info) != 0) return 0;
  return static_cast<int32_t>(info.dwBuildNumber);
}

SetWindowCompositionAttributeFn LookUpSetWindowCompositionAttribute() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return ExportedFunction<SetWindowCompositionAttributeFn>(user32, "SetWindowCompositionAttribute");
}

// An empty write is skipped, so a plan can leave an attribute alone; the value goes over as a
// 4-byte DWORD.
void WriteDwmAttribute(HWND window, const std::optional<DwmAttributeWrite>& write) {
  if (!write) return;
  DWORD value = static_cast<DWORD>(write->value);
  DwmSetWindowAttribute(window, write->attribute, &value, sizeof(value));
}

}  // namespace

static_assert(sizeof(OSVERSIONINFOW) == 276);

int32_t GetOsBuildNumber() {
  // Initialized once on the first call; later calls return the cached value.
  static const int32_t build = ReadOsBuildNumber();
  return build;
}

bool IsWindows11OrLater() { return GetOsBuildNumber() >= kWindows11Build; }

SetWindowCompositionAttributeFn GetSetWindowCompositionAttribute() {
  static const SetWindowCompositionAttributeFn function = LookUpSetWindowCompositionAttribute();
  return function;
}

bool IsEffectSupported(WindowEffect effect) {
  bool has_function = GetSetWindowCompositionAttribute() != nullptr;
  return EffectSupportedOn(effect, GetOsBuildNumber(), has_function);
}

StyleWishes WindowStyle::wishes() const {
  return StyleWishes{title_bar_style, window_button_visibility, rounded_corners, effect, tint,
                     dark_mode};
}

// Returns 1 only for a hidden title bar with no effect, below the Windows 11 build, not maximized,
// and when HasTopInset agrees given the thick frame bit; otherwise 0. The message hook paints and
// hit-tests this strip.
int WindowStyle::TopInset(HWND window) const {
  if (window == nullptr) return 0;
  if (title_bar_style != TitleBarStyle::kHidden || effect != WindowEffect::kNone) return 0;
  if (GetOsBuildNumber() >= kWindows11Build) return 0;
  if (IsZoomed(window)) return 0;
  bool thick_frame = (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0;
  return HasTopInset(wishes(), GetOsBuildNumber(), false, thick_frame) ? 1 : 0;
}

void WindowStyle::Apply(HWND window) const {
  if (window == nullptr) return;
  const StylePlan plan = PlanStyle(wishes(), GetOsBuildNumber());

  // Zero margins leave the frame unextended, -1 extends it over the whole window, and caption
  // height takes the top of a standard frame at this DPI, e.g. frame.top -31 gives 31.
  MARGINS margins = {0, 0, 0, 0};
  if (plan.margins == MarginsKind::kWholeWindow) {
    margins = {-1, -1, -1, -1};
  } else if (plan.margins == MarginsKind::kCaptionHeight) {
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(window));
    margins.cyTopHeight = -frame.top;
  }
  DwmExtendFrameIntoClientArea(window, &margins);

  WriteDwmAttribute(window, plan.corner_preference);
  WriteDwmAttribute(window, plan.backdrop_type);
  WriteDwmAttribute(window, plan.dark_mode);

  // Only the system menu bit follows the plan; all other style bits are kept.
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  if (plan.keep_system_menu) {
    style |= WS_SYSMENU;
  } else {
    style &= ~static_cast<LONG_PTR>(WS_SYSMENU);
  }
  SetWindowLongPtrW(window, GWL_STYLE, style);

  // Skipped where the export is missing; otherwise the accent policy is written on every Apply.
  if (SetWindowCompositionAttributeFn set_attribute = GetSetWindowCompositionAttribute()) {
    AccentPolicy accent = {plan.accent_state, kAccentFlags, plan.accent_colour, 0};
    CompositionAttributeData data = {kAccentPolicyAttribute, &accent, sizeof(accent)};
    set_attribute(window, &data);
  }

  // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again, so the message hook's client-area
  // rules see the new style.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                   SWP_NOOWNERZORDER);
}

void WindowStyle::SetTitleBarStyle(TitleBarStyle style, bool button_visibility, HWND window) {
  // Each setter stores its part and then reapplies the whole plan.
  title_bar_style = style;
  window_button_visibility = button_visibility;
  Apply(window);
}

void WindowStyle::SetRoundedCorners(bool rounded, HWND window) {
  rounded_corners = rounded;
  Apply(window);
}

void WindowStyle::SetEffect(WindowEffect new_effect, uint32_t new_tint, std::optional<bool> dark,
                            HWND window) {
  effect = new_effect;
  tint = new_tint;
  dark_mode = dark;
  Apply(window);
}

}  // namespace window
