// Leaves SETTINGS acknowledgements out of what a client sends, so that the HTTP/2 session never
// takes the server's stream limit as acknowledged. nghttp2 refuses a stream past a limit not yet
// acknowledged with REFUSED_STREAM, as RFC 9113 allows, but ends the whole connection for one past
// a limit the client has acknowledged, and with it the replies of the streams it runs. The server
// sends the limit in a SETTINGS frame of its own, after the one with its other settings; the
// session matches acknowledgements to its frames in order, so it sees the first acknowledgement
// and none after it, however many the client sends and whenever. Free of Asio and of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane {

class SettingsAckFilter {
 public:
  // Passes the first `passed` SETTINGS frames with the ACK flag and leaves out every later one.
  explicit SettingsAckFilter(std::size_t passed) : passed_(passed) {}

  // What goes on to the session, in order, as runs of `data`; stops when `pass` returns false and
  // returns false then. `data` starts with the client's connection preface on the first call.
  using Pass = std::function<bool(const std::uint8_t*, std::size_t)>;
  bool feed(const std::uint8_t* data, std::size_t size, const Pass& pass);

 private:
  static constexpr std::size_t kPreface = 24;
  static constexpr std::size_t kFrameHeader = 9;

  std::size_t passed_;
  std::size_t acks_ = 0;
  std::size_t preface_left_ = kPreface;
  std::uint8_t header_[kFrameHeader] = {};
  std::size_t header_size_ = 0;   // bytes of the next frame header gathered so far
  std::size_t payload_left_ = 0;  // of the frame whose header has passed
};

}  // namespace corvane
