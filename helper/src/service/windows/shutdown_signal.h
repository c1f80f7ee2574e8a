// The one-way stop path from the service control handler to the serving run: a single-value
// broadcast channel of one boolean with exactly one sender and one receiver.
//
// The value sits under a reader-writer lock together with a version that grows with every store;
// the channel closes when its sender is released. Waiting receivers are woken after the lock has
// been released, by a store and again by the closing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace corvane {

namespace shutdown_detail {
struct SharedState;
}

class ShutdownSender;
class ShutdownReceiver;

struct ShutdownChannel;

// Creates the channel with its value; one sender and one receiver exist afterwards.
ShutdownChannel make_shutdown_signal(bool initial);

class ShutdownSender {
 public:
  ShutdownSender() = default;
  ~ShutdownSender() { release(); }
  ShutdownSender(ShutdownSender&& other) noexcept : state_(std::move(other.state_)) {}
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;

  // Stores `value` and wakes the waiting receivers; does nothing when no receiver is left.
  void send(bool value);
  // Gives up the sender; as the only sender, this closes the channel and wakes the receivers.
  void release();
  bool released() const { return state_ == nullptr; }

 private:
  friend ShutdownChannel make_shutdown_signal(bool);
  explicit ShutdownSender(std::shared_ptr<shutdown_detail::SharedState> s) : state_(std::move(s)) {}
  std::shared_ptr<shutdown_detail::SharedState> state_;
};

class ShutdownReceiver {
 public:
  ShutdownReceiver() = default;
  ~ShutdownReceiver() { release(); }
  ShutdownReceiver(ShutdownReceiver&& other) noexcept;
  ShutdownReceiver& operator=(ShutdownReceiver&& other) noexcept;
  ShutdownReceiver(const ShutdownReceiver&) = delete;
  ShutdownReceiver& operator=(const ShutdownReceiver&) = delete;

  // The current value, read under the read lock. The seen version does not change.
  bool read() const;

  // One step of "wait for a change": true when the version differs from the one this receiver
  // has seen (it then takes the current version as seen) or when the channel is closed. Otherwise
  // `wake` is kept and called once, on the sender's thread, by the next store or the closing, and
  // the answer is false; a later call replaces a kept `wake`.
  bool poll_change(std::function<void()> wake);

  // Forgets a kept `wake` without waiting.
  void forget_wake();

  // Gives up the receiver: from then on a send stores nothing.
  void release();
  bool released() const { return state_ == nullptr; }

  // For tests: the counts and flags of the shared state.
  std::size_t sender_count() const;
  std::size_t receiver_count() const;
  bool closed() const;
  std::size_t version() const;

 private:
  friend ShutdownChannel make_shutdown_signal(bool);
  explicit ShutdownReceiver(std::shared_ptr<shutdown_detail::SharedState> s)
      : state_(std::move(s)) {}
  std::shared_ptr<shutdown_detail::SharedState> state_;
  std::size_t seen_version_ = 0;
  std::uint64_t waiter_id_ = 0;
};

struct ShutdownChannel {
  ShutdownSender sender;
  ShutdownReceiver receiver;
};

}  // namespace corvane
