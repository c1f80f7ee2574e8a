// The wait for the stop that the service main hands to the serving run.
#pragma once

// clang-format off
#include <utility>  // before the coroutine headers of Asio under GCC 12
// clang-format on

#include <boost/asio/awaitable.hpp>

#include "service/windows/service_status.h"
#include "service/windows/shutdown_signal.h"

namespace corvane {

class ShutdownTrigger {
 public:
  ShutdownTrigger(ShutdownReceiver receiver, ServiceStatusHandle status)
      : receiver_(std::move(receiver)), status_(status) {}
  ShutdownTrigger(ShutdownTrigger&&) = default;
  ShutdownTrigger& operator=(ShutdownTrigger&&) = default;

  // Completes once the signal shows a stop (the value true, a new version, or the channel closed),
  // after sending STOP_PENDING and releasing the receiver. Completes at once after that.
  // Await it on a single-threaded executor.
  boost::asio::awaitable<void> wait();

  bool completed() const { return receiver_.released(); }

 private:
  ShutdownReceiver receiver_;
  ServiceStatusHandle status_;
};

}  // namespace corvane
