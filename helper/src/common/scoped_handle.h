// One owner type for every kind of Windows handle: a value and a close trait.
//
// A trait names the handle type, its "no handle" value(s) and how to close it:
//
//   struct MyTraits {
//     using Handle = HANDLE;
//     static Handle invalid() noexcept { return nullptr; }
//     static bool is_valid(Handle h) noexcept { return h != nullptr; }
//     static void close(Handle h) noexcept { CloseHandle(h); }
//   };
//   using MyHandle = ScopedHandle<MyTraits>;
//
// The handle is closed exactly once, when its owner goes away or is reset, on every path.
#pragma once

#include <utility>

namespace corvane {

template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() noexcept : handle_(Traits::invalid()) {}
  explicit ScopedHandle(Handle handle) noexcept : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedHandle() { reset(); }

  bool valid() const noexcept { return Traits::is_valid(handle_); }
  explicit operator bool() const noexcept { return valid(); }
  Handle get() const noexcept { return handle_; }

  // Gives up ownership without closing.
  Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }

  // Closes the held handle (if any) and takes `handle` instead.
  void reset(Handle handle = Traits::invalid()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (Traits::is_valid(old)) Traits::close(old);
  }

 private:
  Handle handle_;
};

}  // namespace corvane
