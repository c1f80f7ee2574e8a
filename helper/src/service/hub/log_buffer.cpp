#include "service/hub/log_buffer.h"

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
  // The rendered text is let go after the lock: it may be the last hold on tens of MiB.
  std::shared_ptr<const std::string> stale;
  const std::lock_guard<std::mutex> guard(lock_);
  stale = std::move(rendered_);
  if (count_ == kCapacity) {
    // Overwriting the oldest slot frees its line and keeps the ring's storage.
    slots_[oldest_] = std::move(line);
    oldest_ = (oldest_ + 1) % kCapacity;
    return;
  }
  slots_[(oldest_ + count_) % kCapacity] = std::move(line);
  ++count_;
}

std::shared_ptr<const std::string> LogBuffer::joined() const {
  const std::lock_guard<std::mutex> guard(lock_);
  if (rendered_) return rendered_;
  std::size_t length = count_ == 0 ? 0 : count_ - 1;
  for (std::size_t i = 0; i < count_; ++i) length += slots_[(oldest_ + i) % kCapacity].size();
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < count_; ++i) {
    if (i != 0) text.push_back('\n');
    text += slots_[(oldest_ + i) % kCapacity];
  }
  rendered_ = std::make_shared<const std::string>(std::move(text));
  return rendered_;
}

std::size_t LogBuffer::size() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

LogBuffer init_log_buffer() { return LogBuffer(); }

void push_log_line(std::string line) { process_log().push(std::move(line)); }

std::shared_ptr<const std::string> read_log_text() { return process_log().joined(); }

}  // namespace corvane
