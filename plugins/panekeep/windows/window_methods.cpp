/*
 * Implements the handlers of the "window" channel. Each reads its arguments from the map, calls
 * the plugin's window controller or window style and answers through the result. A missing or
 * unreadable argument is answered with a "bad_args" error naming the method and argument, and
 * nothing else happens. Commands answer null. Queries answer a bool or, for getBounds, a map of
 * doubles. ensureInitialized has to come first: until it attaches a window the controller calls do
 * nothing and its boolean queries answer false.
 */
#include "window_methods.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "method_arguments.h"
#include "style_plan.h"

namespace window {
namespace {

// Success with no value, which the Flutter side receives as null.
void ReplyNull(MethodResultPtr result) { result->Success(); }

void ReplyBool(MethodResultPtr result, bool value) {
  result->Success(flutter::EncodableValue(value));
}

// Every argument error shares the code "bad_args"; the message tells which method and argument
// failed.
void ReplyBadArgs(MethodResultPtr result, const char* message) {
  result->Error("bad_args", message);
}

}  // namespace

// The host window of the view is found from the registrar's view; a repeated call with the same
// window changes nothing in the controller.
void HandleEnsureInitialized(Panekeep& plugin, const flutter::EncodableMap*,
                             MethodResultPtr result) {
  // An engine without a view has no window to attach to; the controller then stays detached.
  flutter::FlutterView* view = plugin.registrar()->GetView();
  if (view != nullptr) {
    HWND view_window = view->GetNativeWindow();
    // GA_ROOT gives the top-level window that holds the view; that window is styled and hooked,
    // while the view's own window is kept for layout.
    plugin.controller().Attach(GetAncestor(view_window, GA_ROOT), view_window);
  }
  ReplyNull(std::move(result));
}

void HandleShow(Panekeep& plugin, const flutter::EncodableMap* args, MethodResultPtr result) {
  // A missing "inactive" is an error rather than a default to false.
  const auto inactive = GetBoolArg(args, "inactive");
  if (!inactive) return ReplyBadArgs(std::move(result), "show: inactive");
  plugin.controller().Show(*inactive);
  ReplyNull(std::move(result));
}

void HandleHide(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Hide();
  ReplyNull(std::move(result));
}

void HandleIsVisible(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  // Reads the window's current visibility directly; no event is involved.
  ReplyBool(std::move(result), plugin.controller().IsVisible());
}

void HandleFocus(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Focus();
  ReplyNull(std::move(result));
}

void HandleClose(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Close();
  ReplyNull(std::move(result));
}

void HandleSetPreventClose(Panekeep& plugin, const flutter::EncodableMap* args,
                           MethodResultPtr result) {
  const auto value = GetBoolArg(args, "value");
  if (!value) return ReplyBadArgs(std::move(result), "setPreventClose: value");
  // Only records the flag; the message hook reads it when WM_CLOSE arrives.
  plugin.controller().SetPreventClose(*value);
  ReplyNull(std::move(result));
}

void HandleIsMaximized(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  // Answers from the placement show state, so just after maximize it can still say false, because
  // that command is posted.
  ReplyBool(std::move(result), plugin.controller().IsMaximized());
}

void HandleMaximize(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  // Returns once the command is posted; the "maximize" event arrives later through the event sink.
  plugin.controller().Maximize();
  ReplyNull(std::move(result));
}

void HandleUnmaximize(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Unmaximize();
  ReplyNull(std::move(result));
}

void HandleIsMinimized(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  ReplyBool(std::move(result), plugin.controller().IsMinimized());
}

void HandleMinimize(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Minimize();
  ReplyNull(std::move(result));
}

void HandleRestore(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  plugin.controller().Restore();
  ReplyNull(std::move(result));
}

void HandleIsFullScreen(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  // Answers the controller's flag, not anything read from the window's geometry.
  ReplyBool(std::move(result), plugin.controller().IsFullScreen());
}

void HandleSetFullScreen(Panekeep& plugin, const flutter::EncodableMap* args,
                         MethodResultPtr result) {
  const auto value = GetBoolArg(args, "value");
  if (!value) return ReplyBadArgs(std::move(result), "setFullScreen: value");
  plugin.controller().SetFullScreen(*value);
  ReplyNull(std::move(result));
}

// Logical pixels with the frame included; all zeros when no window is attached.
void HandleGetBounds(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  const WindowBounds bounds = plugin.controller().GetBounds();
  result->Success(flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("x"), flutter::EncodableValue(bounds.x)},
      {flutter::EncodableValue("y"), flutter::EncodableValue(bounds.y)},
      {flutter::EncodableValue("width"), flutter::EncodableValue(bounds.width)},
      {flutter::EncodableValue("height"), flutter::EncodableValue(bounds.height)},
  }));
}

void HandleSetBounds(Panekeep& plugin, const flutter::EncodableMap* args, MethodResultPtr result) {
  // Whatever GetDoubleArg yields for each key, present or empty, is passed on, so this method
  // never answers bad_args.
  plugin.controller().SetBounds(GetDoubleArg(args, "x"), GetDoubleArg(args, "y"),
                                GetDoubleArg(args, "width"), GetDoubleArg(args, "height"));
  ReplyNull(std::move(result));
}

void HandleIsPositionSupported(Panekeep&, const flutter::EncodableMap*, MethodResultPtr result) {
  // Always true here, whether or not a window is attached.
  ReplyBool(std::move(result), true);
}

void HandleSetMinimumSize(Panekeep& plugin, const flutter::EncodableMap* args,
                          MethodResultPtr result) {
  const auto width = GetDoubleArg(args, "width");
  const auto height = GetDoubleArg(args, "height");
  // Both sizes are required; negative values pass this check and clear the minimum in the
  // controller.
  if (!width || !height) return ReplyBadArgs(std::move(result), "setMinimumSize: width/height");
  plugin.controller().SetMinimumSize(*width, *height);
  ReplyNull(std::move(result));
}

void HandleIsAlwaysOnTop(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  ReplyBool(std::move(result), plugin.controller().IsAlwaysOnTop());
}

void HandleSetAlwaysOnTop(Panekeep& plugin, const flutter::EncodableMap* args,
                          MethodResultPtr result) {
  const auto value = GetBoolArg(args, "value");
  if (!value) return ReplyBadArgs(std::move(result), "setAlwaysOnTop: value");
  plugin.controller().SetAlwaysOnTop(*value);
  ReplyNull(std::move(result));
}

void HandleSetTitleBarStyle(Panekeep& plugin, const flutter::EncodableMap* args,
                            MethodResultPtr result) {
  const auto style_name = GetStringArg(args, "style");
  const auto button_visibility = GetBoolArg(args, "windowButtonVisibility");
  // Both arguments are checked before the name is parsed, so a missing flag is reported before an
  // unknown style.
  if (!style_name || !button_visibility) {
    return ReplyBadArgs(std::move(result), "setTitleBarStyle: style/windowButtonVisibility");
  }
  const auto style = ParseTitleBarStyle(*style_name);
  if (!style) return ReplyBadArgs(std::move(result), "setTitleBarStyle: style");
  // The style is stored even without an attached window; Apply then returns on the null handle,
  // and the stored wishes take effect the next time the style is applied.
  plugin.window_style().SetTitleBarStyle(*style, *button_visibility,
                                         plugin.controller().top_level());
  ReplyNull(std::move(result));
}

void HandleSetSkipTaskbar(Panekeep& plugin, const flutter::EncodableMap* args,
                          MethodResultPtr result) {
  const auto value = GetBoolArg(args, "value");
  if (!value) return ReplyBadArgs(std::move(result), "setSkipTaskbar: value");
  plugin.controller().SetSkipTaskbar(*value);
  ReplyNull(std::move(result));
}

void HandleSetRoundedCorners(Panekeep& plugin, const flutter::EncodableMap* args,
                             MethodResultPtr result) {
  const auto value = GetBoolArg(args, "value");
  if (!value) return ReplyBadArgs(std::move(result), "setRoundedCorners: value");
  // Stored and applied like the title bar style, doing nothing to a window while none is attached.
  plugin.window_style().SetRoundedCorners(*value, plugin.controller().top_level());
  ReplyNull(std::move(result));
}

// Needs no window: support depends only on the system build and on the composition function being
// present.
void HandleIsEffectSupported(Panekeep&, const flutter::EncodableMap* args, MethodResultPtr result) {
  const auto name = GetStringArg(args, "effect");
  if (!name) return ReplyBadArgs(std::move(result), "isEffectSupported: effect");
  const auto effect = ParseEffect(*name);
  if (!effect) return ReplyBadArgs(std::move(result), "isEffectSupported: effect");
  ReplyBool(std::move(result), IsEffectSupported(*effect));
}

void HandleSetEffect(Panekeep& plugin, const flutter::EncodableMap* args, MethodResultPtr result) {
  const auto name = GetStringArg(args, "effect");
  if (!name) return ReplyBadArgs(std::move(result), "setEffect: effect");
  const auto effect = ParseEffect(*name);
  if (!effect) return ReplyBadArgs(std::move(result), "setEffect: effect");
  // Support comes first: an effect the system cannot show is reported as such whatever the
  // other arguments say.
  if (!IsEffectSupported(*effect)) {
    // A separate "unsupported" code with the effect's name, so callers can tell it from an
    // argument error.
    result->Error("unsupported", "setEffect: " + *name);
    return;
  }
  const uint32_t tint = GetTintArg(args);
  // Brightness is optional: absent leaves dark empty, "light" and "dark" give false and true, and
  // any other string is an error.
  std::optional<bool> dark;
  if (const auto brightness = GetStringArg(args, "brightness")) {
    if (*brightness == "light") {
      dark = false;
    } else if (*brightness == "dark") {
      dark = true;
    } else {
      return ReplyBadArgs(std::move(result), "setEffect: brightness");
    }
  }
  // Effect, tint and dark mode are replaced together on every call.
  plugin.window_style().SetEffect(*effect, tint, dark, plugin.controller().top_level());
  ReplyNull(std::move(result));
}

void HandleStartDragging(Panekeep& plugin, const flutter::EncodableMap*, MethodResultPtr result) {
  // Returns only when the system's move loop ends, so the reply follows the drag.
  plugin.controller().StartDragging();
  ReplyNull(std::move(result));
}

}  // namespace window
