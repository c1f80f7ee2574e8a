// The asynchronous run time of the service: worker threads that serve the connections, a pool of
// blocking threads for work that blocks, and the driving of one run on the calling thread.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/error.h"
#include "service/windows/blocking_pool.h"

namespace corvane {

class AsyncRuntime {
 public:
  // One worker per logical processor (GetSystemInfo), or 1 when the system reports none.
  static Result<std::unique_ptr<AsyncRuntime>> build();
  // With `workers` worker threads (at least 1).
  static Result<std::unique_ptr<AsyncRuntime>> build(std::size_t workers);

  // Waits for the blocking tasks that are still queued or running, then stops the workers.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // The executor of the worker threads: connection tasks run there.
  boost::asio::any_io_executor worker_executor();
  BlockingPool& blocking_pool();
  std::size_t worker_count() const;

  // Drives the awaitable that `start` makes on the calling thread until it completes, and gives
  // its outcome. `start` receives the executor of the calling thread; what the run spawns onto
  // the worker executor runs on the workers. The calling thread is not one of the workers. An
  // exception that escapes the run becomes its error.
  Status block_on(
      const std::function<boost::asio::awaitable<Status>(boost::asio::any_io_executor)>& start);

  struct Parts;

 private:
  explicit AsyncRuntime(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The number of workers the service asks for: the processors GetSystemInfo reports, or 1.
std::size_t default_worker_count();

}  // namespace corvane
