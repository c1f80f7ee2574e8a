#include "service/hub/body_task.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace corvane {
namespace {

// A fault's message in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_message(std::string_view message) {
  std::string out = "\"";
  for (char ch : message) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string task_text(std::uint64_t id, std::string_view how) {
  return "task " + std::to_string(id) + std::string(how);
}

// Shared by the pool's job and nobody else: when the pool drops the job without running it, the
// last reference goes and the waiting request learns that its task was cancelled.
template <typename Handler>
class TaskState {
 public:
  TaskState(std::uint64_t id, std::function<HttpReply()> body, Handler handler)
      : id_(id),
        body_(std::move(body)),
        work_(boost::asio::get_associated_executor(handler)),
        handler_(std::move(handler)) {}
  ~TaskState() {
    if (!finished_) finish(Error(task_text(id_, " was cancelled")));
  }
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  void run() {
    Result<HttpReply> outcome = Error(task_text(id_, " panicked"));
    try {
      outcome = body_();
    } catch (const std::exception& fault) {
      outcome = Error(task_text(id_, " panicked with message " + quoted_message(fault.what())));
    } catch (...) {
    }
    body_ = nullptr;
    finish(std::move(outcome));
  }

  void finish(Result<HttpReply> outcome) {
    finished_ = true;
    // Resume the request on its own executor, never on the pool's thread.
    auto executor = work_.get_executor();
    boost::asio::post(executor,
                      [handler = std::move(handler_), outcome = std::move(outcome)]() mutable {
                        handler(std::move(outcome));
                      });
    work_.reset();
  }

 private:
  std::uint64_t id_;
  std::function<HttpReply()> body_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
  Handler handler_;
  bool finished_ = false;
};

}  // namespace

boost::asio::awaitable<Result<HttpReply>> run_body_task(BlockingPool& pool,
                                                        std::function<HttpReply()> body) {
  const std::uint64_t id = pool.next_task_id();
  auto initiation = [&pool, id](auto handler, std::function<HttpReply()> job_body) {
    auto state =
        std::make_shared<TaskState<decltype(handler)>>(id, std::move(job_body), std::move(handler));
    // Without a thread for it the task never runs: it is answered as cancelled when `state` goes.
    pool.submit([state] { state->run(); });
  };
  // Made apart from the co_await: GCC 12 destroys class temporaries of a co_await expression twice.
  auto waiting =
      boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<HttpReply>)>(
          std::move(initiation), boost::asio::use_awaitable, std::move(body));
  co_return co_await std::move(waiting);
}

}  // namespace corvane
