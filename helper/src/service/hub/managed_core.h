// The one core process the helper runs on its owner's behalf, and the process-wide slot that
// holds it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/windows_handles.h"

namespace corvane {

// The recorded core. Releasing it closes the process, then the main thread, then the job; closing
// the job ends the core if it still runs (the job kills its processes when it closes).
struct ManagedCore {
  UniqueHandle process;
  UniqueHandle main_thread;
  std::string session_id;
  UniqueHandle job;

  ManagedCore(UniqueHandle process, UniqueHandle main_thread, std::string session_id,
              UniqueHandle job);
  ManagedCore(ManagedCore&&) noexcept = default;
  ManagedCore& operator=(ManagedCore&&) noexcept = default;
  ~ManagedCore();
};

// At most one core at a time; every access to the record happens with `mutex` held. Holders may
// append to the helper log while they hold it, never the reverse.
struct ManagedCoreSlot {
  std::mutex mutex;
  std::optional<ManagedCore> core;
};

// The slot of this process, created on first use and never destroyed: output reader threads may
// still use it while the process ends.
ManagedCoreSlot& managed_core_slot();

// Ends the recorded core and empties the slot; the caller holds the slot lock. On an error the
// record stays in the slot. Writes no log line.
Status terminate_core(std::optional<ManagedCore>& slot);

}  // namespace corvane
