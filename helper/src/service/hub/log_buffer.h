// The helper log: the last 100 lines of the helper's own messages and of the core's standard error,
// kept in memory only (the helper writes no log file).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

// A queue of at most 100 lines, oldest first, behind one lock. Room for all 100 is taken when it
// is created, so appending never reallocates; the 101st line displaces the oldest. The lines can
// come to 100 MiB and more when the core writes long lines, so every reader shares one rendered
// text of them, made on the first read after a change and never altered: a reply that still holds
// it sends the log as it stood, and the text is freed once the log has changed and the last such
// reply is done with it.
class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 100;

  LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Stores `line` exactly as given (an empty line is a line of its own).
  void push(std::string line);
  // The held lines, oldest first, with one LF between neighbours and none after the last: the
  // same text for every read until the next append, rendered under the lock on the first of them.
  std::shared_ptr<const std::string> joined() const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> slots_;  // a ring of kCapacity slots
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
  // The lines as joined() gives them, until the next append; empty when not rendered since.
  mutable std::shared_ptr<const std::string> rendered_;
};

// The initial value of the process's log: empty, room for 100 lines.
LogBuffer init_log_buffer();

// Appends one line to the process's log (created on first use). Callable from any thread; cannot
// fail. Whoever holds the managed-core lock may call it; it takes no other lock.
void push_log_line(std::string line);

// The process's log as the "logs" route returns it (see LogBuffer::joined).
std::shared_ptr<const std::string> read_log_text();

}  // namespace corvane
