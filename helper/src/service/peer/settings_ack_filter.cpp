#include "service/peer/settings_ack_filter.h"

#include <algorithm>

namespace corvane {

bool SettingsAckFilter::feed(const std::uint8_t* data, std::size_t size, const Pass& pass) {
  while (size > 0) {
    // The preface and the payloads go on unchanged.
    std::size_t& unchanged = preface_left_ > 0 ? preface_left_ : payload_left_;
    if (unchanged > 0) {
      const std::size_t n = std::min(unchanged, size);
      if (!pass(data, n)) return false;
      unchanged -= n;
      data += n;
      size -= n;
      continue;
    }
    const std::size_t n = std::min(kFrameHeader - header_size_, size);
    std::copy(data, data + n, header_ + header_size_);
    header_size_ += n;
    data += n;
    size -= n;
    if (header_size_ < kFrameHeader) break;
    header_size_ = 0;
    payload_left_ = (std::size_t{header_[0]} << 16) | (std::size_t{header_[1]} << 8) | header_[2];
    constexpr std::uint8_t kSettings = 4, kAck = 1;
    // Only a well-formed acknowledgement is left out: the session judges anything else. The
    // reserved bit of the stream identifier is ignored, as the session ignores it.
    const bool ack = header_[3] == kSettings && (header_[4] & kAck) && payload_left_ == 0 &&
                     (header_[5] & 0x7f) == 0 && header_[6] == 0 && header_[7] == 0 &&
                     header_[8] == 0;
    if (ack) {
      if (acks_ == passed_) continue;
      ++acks_;
    }
    if (!pass(header_, kFrameHeader)) return false;
  }
  return true;
}

}  // namespace corvane
