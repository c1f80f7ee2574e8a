// The service's control handler and the record it owns: the only sender of the ShutdownSignal.
#pragma once

#include <windows.h>

#include "service/windows/shutdown_signal.h"

namespace corvane {

// Created by the service main just before it registers the handler, whose context it becomes.
// The handler releases it (and with it the sender) on the first STOP, SHUTDOWN or PRESHUTDOWN.
struct HandlerContext {
  explicit HandlerContext(ShutdownSender s) : sender(std::move(s)) {}
  ShutdownSender sender;
};

// Makes a context the handler knows as live. The handler never touches a context it did not get
// from here or one it has already released.
HandlerContext* new_handler_context(ShutdownSender sender);
// Releases a live context (a no-op for one that is gone). Used by the handler and, when the
// registration fails, by the service main.
void release_handler_context(HandlerContext* context);
// Whether the handler still holds `context`.
bool handler_context_is_live(const HandlerContext* context);

// The HandlerEx function of the service; every control code gets an answer.
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data,
                                     LPVOID context);

}  // namespace corvane
