// Accounts of the header bytes that requests hold, in two measures. A header list as RFC 9113
// counts it (each field's name and value plus 32 bytes) is what the server announces a limit for:
// each connection holds its lists within that limit. What the stored fields occupy in memory (their
// strings, the vector that holds them) is what one account for the whole process bounds, so that
// the owner's connections together cannot take the machine's memory with small header blocks that
// decode into large lists, nor with lists of many small fields, which take several times in memory
// what the RFC counts for them. Free of Asio and of the platform.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace corvane {

// What the requests of all connections of the process may occupy of decoded headers in memory at
// once: a few header lists of the largest size a connection may send, well below the machine's
// memory.
inline constexpr std::size_t kServerHeaderBudget = std::size_t{64} << 20;

// What the heap takes for a block of `size` bytes: the Windows heap rounds a block up to 16 bytes
// and puts a header of 16 bytes before it.
constexpr std::size_t heap_block_bytes(std::size_t size) { return (size + 15) / 16 * 16 + 16; }

// What a string's characters occupy outside the string object: nothing while they fit inside it.
inline std::size_t heap_bytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? heap_block_bytes(s.capacity() + 1) : 0;
}

// What a vector's block of `capacity` elements occupies.
template <class T>
constexpr std::size_t vector_block_bytes(std::size_t capacity) {
  return capacity == 0 ? 0 : heap_block_bytes(capacity * sizeof(T));
}

// Bytes taken up to a limit. Safe to use from any thread.
class HeaderBudget {
 public:
  explicit HeaderBudget(std::size_t limit) : limit_(limit) {}
  HeaderBudget(const HeaderBudget&) = delete;
  HeaderBudget& operator=(const HeaderBudget&) = delete;

  // Takes `n` bytes when they fit; otherwise takes nothing and returns false.
  bool take(std::size_t n);
  void give_back(std::size_t n);
  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// The account of the whole process, kServerHeaderBudget bytes of memory.
HeaderBudget& server_header_budget();

// What one request's header list holds: its size as listed (RFC 9113's count) on its connection's
// account, and what its stored fields occupy on the server's. Given back when the holder is
// released or dropped, so it travels with whatever keeps the decoded fields alive.
class HeaderHold {
 public:
  HeaderHold() = default;
  // `stored` outlives the holder.
  HeaderHold(std::shared_ptr<HeaderBudget> listed, HeaderBudget* stored)
      : listed_account_(std::move(listed)), stored_account_(stored) {}
  HeaderHold(HeaderHold&& other) noexcept;
  HeaderHold& operator=(HeaderHold&& other) noexcept;
  HeaderHold(const HeaderHold&) = delete;
  HeaderHold& operator=(const HeaderHold&) = delete;
  ~HeaderHold() { release(); }

  // Takes `listed` more bytes from the connection's account and `stored` more from the server's;
  // false, taking nothing, when either does not fit.
  bool add(std::size_t listed, std::size_t stored);
  // Gives back `stored` bytes of memory freed while the list is still held (a vector's old block).
  void give_back_stored(std::size_t stored);
  // Gives back all that the holder has taken.
  void release();
  std::size_t listed() const { return listed_; }
  std::size_t stored() const { return stored_; }

 private:
  std::shared_ptr<HeaderBudget> listed_account_;
  HeaderBudget* stored_account_ = nullptr;
  std::size_t listed_ = 0;
  std::size_t stored_ = 0;
};

}  // namespace corvane
