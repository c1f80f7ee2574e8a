// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on
#include "service/windows/shutdown_trigger.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace corvane {

namespace asio = boost::asio;

asio::awaitable<void> ShutdownTrigger::wait() {
  if (receiver_.released()) co_return;
  if (!receiver_.read()) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto timer = std::make_shared<asio::steady_timer>(executor);
      timer->expires_at(asio::steady_timer::time_point::max());
      std::weak_ptr<asio::steady_timer> weak = timer;
      // Called on the handler's thread: hand the wake to this executor. Moving the expiry into the
      // past also wakes a wait that has not started yet.
      const bool changed = receiver_.poll_change([weak, executor] {
        asio::post(executor, [weak] {
          if (auto t = weak.lock()) t->expires_at(asio::steady_timer::time_point::min());
        });
      });
      if (changed) break;
      boost::system::error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  (void)status_.report(stop_pending_report());  // the stop goes on whatever the SCM says
  receiver_.release();
}

}  // namespace corvane
