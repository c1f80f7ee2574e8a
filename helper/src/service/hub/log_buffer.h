// The helper log: the last 100 lines of the helper's own messages and of the core's standard error,
// kept in memory only (the helper writes no log file).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/shared_lines.h"

namespace corvane {

// A queue of at most 100 lines, oldest first, behind one lock. Room for all 100 is taken when it
// is created, so appending never reallocates the ring; the 101st line displaces the oldest. The
// lines can come to 100 MiB and more when the core writes long lines, so each is stored once,
// immutable, and a read shares the lines instead of copying them: what readers that are slow to
// take their replies hold is bounded by the lines the log has held, however many readers there are
// and however often the log changed between them.
class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 100;

  LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Stores `line` exactly as given (an empty line is a line of its own).
  void push(std::string line);
  // The held lines as they stand, oldest first: pointers to them, taken under the lock, which
  // later appends leave as they are.
  SharedLines snapshot() const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<SharedLines::Line> slots_;  // a ring of kCapacity slots
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

// The initial value of the process's log: empty, room for 100 lines.
LogBuffer init_log_buffer();

// Appends one line to the process's log (created on first use). Callable from any thread; cannot
// fail. Whoever holds the managed-core lock may call it; it takes no other lock.
void push_log_line(std::string line);

// The process's log as the "logs" route returns it (see LogBuffer::snapshot).
SharedLines read_log_lines();

}  // namespace corvane
