/*
 * Declares one handler per method of the "window" channel, all with the same parameter list built
 * by the macro: the plugin, the method's argument map and the result to answer. The shared
 * signature lets any handler stand where a function of that type is expected.
 */
#ifndef PANEKEEP_WINDOW_METHODS_H_
#define PANEKEEP_WINDOW_METHODS_H_

// The handlers of channel "window", one per method name.

#include <flutter/encodable_value.h>

#include "panekeep_plugin.h"

namespace window {

// Undefined again at the end of the header so the name stays local to it.
#define PANEKEEP_METHOD_HANDLER(name) \
  void name(Panekeep& plugin, const flutter::EncodableMap* args, MethodResultPtr result)

PANEKEEP_METHOD_HANDLER(HandleEnsureInitialized);
PANEKEEP_METHOD_HANDLER(HandleShow);
PANEKEEP_METHOD_HANDLER(HandleHide);
PANEKEEP_METHOD_HANDLER(HandleIsVisible);
PANEKEEP_METHOD_HANDLER(HandleFocus);
PANEKEEP_METHOD_HANDLER(HandleClose);
PANEKEEP_METHOD_HANDLER(HandleSetPreventClose);
PANEKEEP_METHOD_HANDLER(HandleIsMaximized);
PANEKEEP_METHOD_HANDLER(HandleMaximize);
PANEKEEP_METHOD_HANDLER(HandleUnmaximize);
PANEKEEP_METHOD_HANDLER(HandleIsMinimized);
PANEKEEP_METHOD_HANDLER(HandleMinimize);
PANEKEEP_METHOD_HANDLER(HandleRestore);
PANEKEEP_METHOD_HANDLER(HandleIsFullScreen);
PANEKEEP_METHOD_HANDLER(HandleSetFullScreen);
PANEKEEP_METHOD_HANDLER(HandleGetBounds);
PANEKEEP_METHOD_HANDLER(HandleSetBounds);
PANEKEEP_METHOD_HANDLER(HandleIsPositionSupported);
PANEKEEP_METHOD_HANDLER(HandleSetMinimumSize);
PANEKEEP_METHOD_HANDLER(HandleIsAlwaysOnTop);
PANEKEEP_METHOD_HANDLER(HandleSetAlwaysOnTop);
PANEKEEP_METHOD_HANDLER(HandleSetTitleBarStyle);
PANEKEEP_METHOD_HANDLER(HandleSetSkipTaskbar);
PANEKEEP_METHOD_HANDLER(HandleSetRoundedCorners);
PANEKEEP_METHOD_HANDLER(HandleIsEffectSupported);
PANEKEEP_METHOD_HANDLER(HandleSetEffect);
PANEKEEP_METHOD_HANDLER(HandleStartDragging);

#undef PANEKEEP_METHOD_HANDLER

}  // namespace window

#endif  // PANEKEEP_WINDOW_METHODS_H_
