// Accounts of the header bytes that requests hold, counted as RFC 9113 counts a header list: each
// field's name and value plus 32 bytes. One account serves the whole process, so that the owner's
// connections together cannot take the machine's memory with small header blocks that decode into
// large lists; each connection has one of its own within it. Free of Asio and of the platform.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace corvane {

// What the requests of all connections of the process may hold of decoded headers at once: four
// header lists of the largest size a connection may send, well below the machine's memory.
inline constexpr std::size_t kServerHeaderBudget = std::size_t{64} << 20;

// Bytes taken up to a limit, and, when the account lies within a wider one, from that one too.
// Safe to use from any thread.
class HeaderBudget {
 public:
  explicit HeaderBudget(std::size_t limit, HeaderBudget* wider = nullptr)
      : limit_(limit), wider_(wider) {}
  HeaderBudget(const HeaderBudget&) = delete;
  HeaderBudget& operator=(const HeaderBudget&) = delete;

  // Takes `n` bytes when this account and the wider ones all have room for them; otherwise takes
  // nothing and returns false.
  bool take(std::size_t n);
  void give_back(std::size_t n);
  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  HeaderBudget* const wider_;
  std::atomic<std::size_t> held_{0};
};

// The account of the whole process, kServerHeaderBudget bytes.
HeaderBudget& server_header_budget();

// What one request's header list holds of an account: given back when the holder is released or
// dropped, so it travels with whatever keeps the decoded fields alive.
class HeaderHold {
 public:
  HeaderHold() = default;
  explicit HeaderHold(std::shared_ptr<HeaderBudget> account) : account_(std::move(account)) {}
  HeaderHold(HeaderHold&& other) noexcept
      : account_(std::move(other.account_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  HeaderHold& operator=(HeaderHold&& other) noexcept;
  HeaderHold(const HeaderHold&) = delete;
  HeaderHold& operator=(const HeaderHold&) = delete;
  ~HeaderHold() { release(); }

  // Takes `n` more bytes from the account; false, taking nothing, when they do not fit.
  bool add(std::size_t n);
  // Gives back all that the holder has taken.
  void release();
  std::size_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<HeaderBudget> account_;
  std::size_t bytes_ = 0;
};

}  // namespace corvane
