/*
 * Implements the shutdown channel over one shared state. The sender stores a value and raises the
 * version under the write lock, then wakes the waiters. The receiver registers one wake callback
 * and compares the version with the one it last saw. Waiters sit in a separate list under their
 * own mutex, keyed by an id so a receiver removes only its own. Releasing the last sender marks
 * the state closed and wakes everyone, and releasing the receiver drops its count so later sends
 * store nothing.
 */
#include "service/windows/shutdown_signal.h"

#include <utility>

namespace corvane {
namespace shutdown_detail {

struct SharedState {
  mutable std::shared_mutex lock;  // guards value and version
  bool value = false;
  std::size_t version = 0;
  std::atomic<bool> closed{false};
  // Both counts start at 1 for the pair make_shutdown_signal creates, and nothing here raises
  // them.
  std::atomic<std::size_t> receivers{1};
  std::atomic<std::size_t> senders{1};

  std::mutex waiters_lock;
  std::uint64_t next_waiter = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters;

  // Takes every waiter out under the waiters' lock and calls them after it is released.
  void wake_all() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> woken;
    {
      std::lock_guard guard(waiters_lock);
      // Swapping empties the list, so each wake is called at most once. The callbacks run without
      // the lock, so one that registers again does not block on it.
      woken.swap(waiters);
    }
    for (auto& [id, wake] : woken) {
      if (wake) wake();
    }
  }
};

}  // namespace shutdown_detail

ShutdownChannel make_shutdown_signal(bool initial) {
  auto state = std::make_shared<shutdown_detail::SharedState>();
  state->value = initial;
  ShutdownChannel channel;
  channel.sender = ShutdownSender(state);
  channel.receiver = ShutdownReceiver(state);
  return channel;
}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ShutdownSender::send(bool value) {
  if (!state_) return;
  // With no receiver left, the whole store is skipped, version included.
  if (state_->receivers.load() == 0) return;
  {
    std::unique_lock guard(state_->lock);
    state_->value = value;
    ++state_->version;
  }
  state_->wake_all();
}

void ShutdownSender::release() {
  if (!state_) return;
  // Moving the pointer out first makes a second release do nothing and makes released() true.
  auto state = std::move(state_);
  // fetch_sub returns the count before the decrement, so 1 means this was the last sender.
  if (state->senders.fetch_sub(1) == 1) {
    state->closed.store(true);
    state->wake_all();
  }
}

ShutdownReceiver::ShutdownReceiver(ShutdownReceiver&& other) noexcept
    : state_(std::move(other.state_)),
      seen_version_(other.seen_version_),
      waiter_id_(std::exchange(other.waiter_id_, 0)) {}

ShutdownReceiver& ShutdownReceiver::operator=(ShutdownReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    seen_version_ = other.seen_version_;
    waiter_id_ = std::exchange(other.waiter_id_, 0);
  }
  return *this;
}

bool ShutdownReceiver::read() const {
  if (!state_) return false;
  std::shared_lock guard(state_->lock);
  return state_->value;
}

bool ShutdownReceiver::poll_change(std::function<void()> wake) {
  // A released receiver answers true, so a wait loop ends at once.
  if (!state_) return true;
  // Register first, then look: a store or a closing that the look misses has not yet taken the
  // waiters out, so it finds this one.
  forget_wake();
  {
    std::lock_guard guard(state_->waiters_lock);
    waiter_id_ = ++state_->next_waiter;
    state_->waiters.emplace_back(waiter_id_, std::move(wake));
  }
  std::size_t version;
  {
    std::shared_lock guard(state_->lock);
    version = state_->version;
  }
  // Example: seen is 0 and one store made the version 1, so this answers true and records 1. The
  // next call with no store answers false and keeps the wake. A closed channel answers true every
  // time.
  if (version != seen_version_ || state_->closed.load()) {
    // The change is already seen, so the wake just registered is dropped.
    forget_wake();
    seen_version_ = version;
    return true;
  }
  return false;
}

void ShutdownReceiver::forget_wake() {
  if (!state_ || waiter_id_ == 0) return;
  std::lock_guard guard(state_->waiters_lock);
  auto& list = state_->waiters;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == waiter_id_) {
      list.erase(it);
      break;
    }
  }
  waiter_id_ = 0;
}

void ShutdownReceiver::release() {
  if (!state_) return;
  forget_wake();
  // The count drops before the state is let go, so a send from then on finds 0 receivers.
  state_->receivers.fetch_sub(1);
  state_.reset();
}

std::size_t ShutdownReceiver::sender_count() const { return state_ ? state_->senders.load() : 0; }
std::size_t ShutdownReceiver::receiver_count() const {
  return state_ ? state_->receivers.load() : 0;
}
bool ShutdownReceiver::closed() const { return state_ && state_->closed.load(); }
std::size_t ShutdownReceiver::version() const {
  if (!state_) return 0;
  std::shared_lock guard(state_->lock);
  return state_->version;
}

}  // namespace corvane
