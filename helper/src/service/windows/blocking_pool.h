// The run time's pool of threads for work that blocks (hashing, starting and ending the core).
// It grows on demand up to a limit and lets idle threads go after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  // Waits for the queued jobs to finish and for every thread to leave.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` for a pool thread. Returns false when no thread could be created for it.
  bool submit(std::function<void()> job);

  // A fresh identifier for a task, the number shown in "task N ..." texts.
  std::uint64_t next_task_id();

 private:
  void worker();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::uint64_t task_ids_ = 0;
};

}  // namespace corvane
