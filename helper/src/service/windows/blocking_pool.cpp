/*
 * Runs queued jobs on detached threads that share one mutex-guarded queue. submit starts a thread
 * only when the idle threads cannot cover the queue and the limit allows. Each thread takes jobs
 * until it has waited the idle keep-alive with nothing to do, or until the pool is stopping and
 * the queue is empty. The destructor sets the stop flag and waits for the thread count to reach
 * zero, so queued jobs still run first.
 */
#include "service/windows/blocking_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace corvane {
namespace {
// How long an idle thread waits for more work before it leaves.
constexpr auto kIdleKeepAlive = std::chrono::seconds(10);
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

std::uint64_t BlockingPool::next_task_id() {
  std::lock_guard lock(mutex_);
  return ++task_ids_;
}

bool BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // Enough idle threads for every queued job, or the limit reached, means no new thread: with 2
  // idle and 2 queued, a waiting thread takes the job.
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return true;
  }
  try {
    std::thread(&BlockingPool::worker, this).detach();
    ++threads_;
  } catch (const std::system_error&) {
    // Creation failed: other live threads will still take the job, but with none it would never
    // run, so it is withdrawn.
    if (threads_ == 0) {
      queue_.pop_back();
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      // Destroys the job's captures before the lock is taken again.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woke =
        wake_.wait_for(lock, kIdleKeepAlive, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    // Timed out with nothing queued: this thread leaves.
    if (!woke) break;
  }
  --threads_;
  gone_.notify_all();
}

}  // namespace corvane
