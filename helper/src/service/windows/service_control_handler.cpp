#include "service/windows/service_control_handler.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvane {
namespace {

// The contexts the handler still holds. A released context is freed and taken out of this list,
// so a later call that passes its stale address finds nothing to use.
std::mutex& live_lock() {
  static std::mutex m;
  return m;
}
std::vector<HandlerContext*>& live_contexts() {
  static std::vector<HandlerContext*> v;
  return v;
}

// Takes the context out of the live list; the caller owns it then.
HandlerContext* take_live(HandlerContext* context) {
  std::lock_guard guard(live_lock());
  auto& live = live_contexts();
  auto it = std::find(live.begin(), live.end(), context);
  if (it == live.end()) return nullptr;
  live.erase(it);
  return context;
}

}  // namespace

HandlerContext* new_handler_context(ShutdownSender sender) {
  auto* context = new HandlerContext(std::move(sender));
  std::lock_guard guard(live_lock());
  live_contexts().push_back(context);
  return context;
}

void release_handler_context(HandlerContext* context) {
  // Freeing the record releases the sender, which closes the signal.
  delete take_live(context);
}

bool handler_context_is_live(const HandlerContext* context) {
  std::lock_guard guard(live_lock());
  const auto& live = live_contexts();
  return std::find(live.begin(), live.end(), context) != live.end();
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* handler_context = static_cast<HandlerContext*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Store before closing, so a waiting receiver sees the value as well as the closing.
      if (HandlerContext* owned = take_live(handler_context)) {
        owned->sender.send(true);
        delete owned;
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      release_handler_context(handler_context);
      return ERROR_CALL_NOT_IMPLEMENTED;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace corvane
