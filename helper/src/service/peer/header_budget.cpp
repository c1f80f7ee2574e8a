/*
 * HeaderBudget takes and gives back bytes atomically against its limit; HeaderHold pairs a
 * connection's account with the process account, so one request's takings go back together when
 * released, moved over or destroyed.
 */
#include "service/peer/header_budget.h"

#include <utility>

namespace corvane {

bool HeaderBudget::take(std::size_t n) {
  std::size_t held = held_.load();
  do {
    // Comparing n with the room left, not held + n with the limit, keeps a huge n from wrapping
    // around; on a lost race compare_exchange_weak reloads held and the check runs again. With
    // limit 100 and 90 held, n = 20 fails.
    if (n > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + n));
  return true;
}

void HeaderBudget::give_back(std::size_t n) { held_ -= n; }

HeaderBudget& server_header_budget() {
  static HeaderBudget budget(kServerHeaderBudget);
  return budget;
}

HeaderHold::HeaderHold(HeaderHold&& other) noexcept
    : listed_account_(std::move(other.listed_account_)),
      stored_account_(std::exchange(other.stored_account_, nullptr)),
      listed_(std::exchange(other.listed_, 0)),
      stored_(std::exchange(other.stored_, 0)) {}

HeaderHold& HeaderHold::operator=(HeaderHold&& other) noexcept {
  if (this != &other) {
    release();
    listed_account_ = std::move(other.listed_account_);
    stored_account_ = std::exchange(other.stored_account_, nullptr);
    listed_ = std::exchange(other.listed_, 0);
    stored_ = std::exchange(other.stored_, 0);
  }
  return *this;
}

bool HeaderHold::add(std::size_t listed, std::size_t stored) {
  if (!listed_account_ || !stored_account_ || !listed_account_->take(listed)) return false;
  if (!stored_account_->take(stored)) {
    listed_account_->give_back(listed);  // the server's account took nothing to give back
    return false;
  }
  listed_ += listed;
  stored_ += stored;
  return true;
}

void HeaderHold::give_back_stored(std::size_t stored) {
  stored_account_->give_back(stored);
  stored_ -= stored;
}

// Zeroing the counts makes a second release, and the destructor after it, give back nothing.
void HeaderHold::release() {
  if (listed_account_ && listed_) listed_account_->give_back(listed_);
  if (stored_account_ && stored_) stored_account_->give_back(stored_);
  listed_ = 0;
  stored_ = 0;
}

}  // namespace corvane
