// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include "service/windows/async_runtime.h"

#include <windows.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

namespace asio = boost::asio;

struct AsyncRuntime::Parts {
  // Declared in the order they must go: the pool first (its jobs post their results to the
  // workers), then the workers, then the contexts.
  std::optional<asio::io_context> local;  // driven by the thread that calls block_on
  std::optional<asio::io_context> workers;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::vector<std::thread> threads;
  std::optional<BlockingPool> pool;
};

std::size_t default_worker_count() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::build() {
  return build(default_worker_count());
}

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::build(std::size_t workers) {
  if (workers == 0) workers = 1;
  auto parts = std::make_unique<Parts>();
  try {
    // Each context makes its I/O completion port here; that is the one way building fails.
    parts->workers.emplace(static_cast<int>(workers));
    parts->local.emplace(1);
  } catch (const boost::system::system_error& e) {
    return Error::os(static_cast<std::uint32_t>(e.code().value()));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  parts->keep_running.emplace(parts->workers->get_executor());
  parts->pool.emplace();
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      parts->threads.emplace_back([ctx = &*parts->workers] {
        for (;;) {
          try {
            ctx->run();
            return;
          } catch (...) {
            // A handler that throws must not take the worker down; keep serving.
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    parts->keep_running.reset();
    parts->workers->stop();
    for (auto& t : parts->threads) t.join();
    return Error::os(static_cast<std::uint32_t>(e.code().value()));
  }
  return std::unique_ptr<AsyncRuntime>(new AsyncRuntime(std::move(parts)));
}

AsyncRuntime::AsyncRuntime(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

AsyncRuntime::~AsyncRuntime() {
  parts_->pool.reset();
  parts_->keep_running.reset();
  parts_->workers->stop();
  for (auto& t : parts_->threads) t.join();
  // What is still suspended in either context (tasks left to run out) is destroyed with it.
  parts_->local.reset();
  parts_->workers.reset();
}

asio::any_io_executor AsyncRuntime::worker_executor() { return parts_->workers->get_executor(); }

BlockingPool& AsyncRuntime::blocking_pool() { return *parts_->pool; }

std::size_t AsyncRuntime::worker_count() const { return parts_->threads.size(); }

namespace {
asio::awaitable<void> drive(asio::awaitable<Status> run, std::optional<Status>* outcome) {
  *outcome = co_await std::move(run);
}
}  // namespace

Status AsyncRuntime::block_on(
    const std::function<asio::awaitable<Status>(asio::any_io_executor)>& start) {
  asio::io_context& local = *parts_->local;
  std::optional<Status> outcome;
  try {
    local.restart();
    asio::co_spawn(local, drive(start(local.get_executor()), &outcome),
                   [&](std::exception_ptr failure) {
                     if (failure && !outcome) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                         outcome = Error(e.what());
                       } catch (...) {
                         outcome = Error("the run ended with an unknown failure");
                       }
                     }
                     if (!outcome) outcome = Error("the run ended without an outcome");
                     // Whatever the run left behind on this thread does not keep it here.
                     local.stop();
                   });
    while (!outcome) {
      local.run();
      if (!outcome) local.restart();
    }
  } catch (const std::exception& e) {
    if (!outcome) outcome = Error(e.what());
  }
  return std::move(*outcome);
}

}  // namespace corvane
