#include "service/hub/log_buffer.h"

#include <memory>
#include <utility>

namespace corvane {
namespace {

LogBuffer& process_log() {
  // Created once, by whichever thread first appends or reads, and never destroyed: a core's output
  // reader thread may still append while the process ends and static objects go away.
  static LogBuffer* const log = new LogBuffer(init_log_buffer());
  return *log;
}

}  // namespace

LogBuffer::LogBuffer() : slots_(kCapacity) {}

void LogBuffer::push(std::string line) {
  SharedLines::Line stored = std::make_shared<const std::string>(std::move(line));
  // The displaced line is let go after the lock: it may be the last hold on a MiB.
  SharedLines::Line displaced;
  const std::lock_guard<std::mutex> guard(lock_);
  if (count_ == kCapacity) {
    // Overwriting the oldest slot keeps the ring's storage.
    displaced = std::exchange(slots_[oldest_], std::move(stored));
    oldest_ = (oldest_ + 1) % kCapacity;
    return;
  }
  slots_[(oldest_ + count_) % kCapacity] = std::move(stored);
  ++count_;
}

SharedLines LogBuffer::snapshot() const {
  std::vector<SharedLines::Line> lines;
  lines.reserve(kCapacity);
  {
    const std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < count_; ++i) lines.push_back(slots_[(oldest_ + i) % kCapacity]);
  }
  return SharedLines(std::move(lines));
}

std::size_t LogBuffer::size() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

LogBuffer init_log_buffer() { return LogBuffer(); }

void push_log_line(std::string line) { process_log().push(std::move(line)); }

SharedLines read_log_lines() { return process_log().snapshot(); }

}  // namespace corvane
