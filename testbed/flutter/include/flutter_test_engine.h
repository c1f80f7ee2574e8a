#ifndef FLUTTER_TEST_ENGINE_H_
#define FLUTTER_TEST_ENGINE_H_

// The test engine inside our flutter_windows.dll. It plays the host runner and the Dart side for
// plugin tests: it owns a runner window of class "FLUTTER_RUNNER_WIN32_WINDOW" with a child view,
// hands out the plugin registrar, delivers encoded messages to channel handlers, and records the
// messages plugins send. Everything runs on the thread that created the engine.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterTestEngine* FlutterTestEngineRef;

// How the runner window is created. Zero width or height means 800 x 600; x and y are used
// only with a size.
typedef struct {
  const wchar_t* title;  // null: L"flutter_test"
  int x;
  int y;
  int width;
  int height;
  bool show;  // show the window (SW_SHOWNORMAL) once it exists
} FlutterTestEngineProperties;

// Creates an engine with its runner and view windows; |properties| may be null. Null on
// failure.
FLUTTER_EXPORT FlutterTestEngineRef
FlutterTestEngineCreate(const FlutterTestEngineProperties* properties);

// Shuts the engine down (if it still runs) and destroys its windows and the engine.
FLUTTER_EXPORT void FlutterTestEngineDestroy(FlutterTestEngineRef engine);

// Shuts the engine down but keeps its windows, in the real engine's order: the messenger is
// detached from the engine first (from then on, setting or removing a handler, sending or
// responding through it ends the program with a report, as the real engine's check does), then
// the registrar destruction handlers run (which destroys the plugins). Channel handlers are
// dropped, no window-procedure delegate is called any more, and replies still awaited by
// plugins arrive empty. Destroying the runner window does the same, as in a real runner.
FLUTTER_EXPORT void FlutterTestEngineShutDown(FlutterTestEngineRef engine);

// True until the engine is shut down.
FLUTTER_EXPORT bool FlutterTestEngineIsRunning(FlutterTestEngineRef engine);

// The registrar to pass to a plugin's registration export (one per engine, whatever the name).
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
FlutterTestEngineGetRegistrar(FlutterTestEngineRef engine, const char* plugin_name);

// The runner (top-level) window and the view (its child); null once destroyed.
FLUTTER_EXPORT HWND FlutterTestEngineGetRunnerWindow(FlutterTestEngineRef engine);
FLUTTER_EXPORT HWND FlutterTestEngineGetViewWindow(FlutterTestEngineRef engine);

// Number of top-level window-procedure delegates registered with the engine. After the shut
// down, the ones the destroyed plugins left registered.
FLUTTER_EXPORT size_t FlutterTestEngineGetWindowProcDelegateCount(FlutterTestEngineRef engine);

// True when a handler is installed for |channel|.
FLUTTER_EXPORT bool FlutterTestEngineHasChannelHandler(FlutterTestEngineRef engine,
                                                       const char* channel);

// Receives the reply to a dispatched message; an empty reply is (null, 0).
typedef void (*FlutterTestEngineReplyCallback)(const uint8_t* data, size_t size, void* user_data);

// Delivers |message| on |channel| as the Dart side would, synchronously. |reply| is called when
// the handler answers (which may be during this call, later, or never). Without a handler the
// reply is empty at once and the result is false.
FLUTTER_EXPORT bool FlutterTestEngineDispatchMessage(FlutterTestEngineRef engine,
                                                     const char* channel, const uint8_t* message,
                                                     size_t message_size,
                                                     FlutterTestEngineReplyCallback reply,
                                                     void* user_data);

// Number of responses given to a dispatched message that had been answered already (the
// wrapper drops them; each one is a plugin answering a call more than once).
FLUTTER_EXPORT size_t FlutterTestEngineGetExtraAnswerCount(FlutterTestEngineRef engine);

// Number of dispatched messages whose handler has not answered yet.
FLUTTER_EXPORT size_t FlutterTestEngineGetPendingReplyCount(FlutterTestEngineRef engine);

// The messages plugins sent, oldest first. The pointers stay valid until the record is cleared
// or the engine destroyed.
FLUTTER_EXPORT size_t FlutterTestEngineGetSentMessageCount(FlutterTestEngineRef engine);
FLUTTER_EXPORT bool FlutterTestEngineGetSentMessage(FlutterTestEngineRef engine, size_t index,
                                                    const char** channel, const uint8_t** data,
                                                    size_t* size, bool* awaits_reply);

// Answers sent message |index| (one that awaits a reply) as the Dart side would. False when
// it awaits none or was answered already.
FLUTTER_EXPORT bool FlutterTestEngineReplyToSentMessage(FlutterTestEngineRef engine, size_t index,
                                                        const uint8_t* data, size_t size);

// Forgets the sent messages; those still awaiting a reply get the empty one.
FLUTTER_EXPORT void FlutterTestEngineClearSentMessages(FlutterTestEngineRef engine);

// Processes the messages queued for this thread's windows until none is left and at least
// |milliseconds| have passed.
FLUTTER_EXPORT void FlutterTestEnginePumpMessages(uint32_t milliseconds);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_TEST_ENGINE_H_
