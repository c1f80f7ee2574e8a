#include "service/peer/header_budget.h"

#include <utility>

namespace corvane {

bool HeaderBudget::take(std::size_t n) {
  std::size_t held = held_.load();
  do {
    if (n > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + n));
  if (wider_ && !wider_->take(n)) {
    held_ -= n;  // the wider account took nothing to give back
    return false;
  }
  return true;
}

void HeaderBudget::give_back(std::size_t n) {
  held_ -= n;
  if (wider_) wider_->give_back(n);
}

HeaderBudget& server_header_budget() {
  static HeaderBudget budget(kServerHeaderBudget);
  return budget;
}

HeaderHold& HeaderHold::operator=(HeaderHold&& other) noexcept {
  if (this != &other) {
    release();
    account_ = std::move(other.account_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool HeaderHold::add(std::size_t n) {
  if (!account_ || !account_->take(n)) return false;
  bytes_ += n;
  return true;
}

void HeaderHold::release() {
  if (account_ && bytes_) account_->give_back(bytes_);
  bytes_ = 0;
}

}  // namespace corvane
