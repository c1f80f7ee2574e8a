/*
 * Holds the SID in one function-local static cell. call_once lets exactly one set store a value.
 * The release store pairs with get's acquire load, so a reader that sees filled also sees value.
 */
#include "cli/owner_sid.h"

#include <atomic>
#include <mutex>

namespace corvane {
namespace {

struct Cell {
  std::once_flag once;
  std::atomic<bool> filled{false};
  std::string value;
};

Cell& cell() {
  static Cell instance;
  return instance;
}

}  // namespace

bool OwnerSid::set(std::string sid) {
  Cell& c = cell();
  bool stored = false;
  std::call_once(c.once, [&] {
    c.value = std::move(sid);
    c.filled.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::optional<std::string> OwnerSid::get() {
  const Cell& c = cell();
  if (!c.filled.load(std::memory_order_acquire)) return std::nullopt;
  return c.value;
}

}  // namespace corvane
