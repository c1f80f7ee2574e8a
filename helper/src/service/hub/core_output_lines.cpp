/*
 * Turns the byte stream of the core's standard error into log lines, reading through the caller's
 * buffer and splitting at LF. The buffer's position and fill level persist across reads, so a read
 * may end in the middle of a line and the next refill continues it. Lines longer than the limit
 * are emitted in pieces that are cut back to a UTF-8 boundary. Any piece or line that is not valid
 * UTF-8 ends the copy. The file also formats a core's exit code for the log.
 */
#include "service/hub/core_output_lines.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace corvane {
namespace {

// The longest prefix of `line` of at most `limit` bytes that does not split a UTF-8 sequence.
std::size_t piece_length(const std::string& line, std::size_t limit) {
  // Example: suppose line[limit] is a continuation byte (10xxxxxx) and line[limit-2] is a lead
  // byte. Then cut steps back twice, so the whole character begins the next piece. If four
  // continuation bytes in a row end at the limit, or the cut reaches zero, the raw limit is used
  // instead.
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80 || cut == 0 ? limit : cut;
}

}  // namespace

CoreCaptureEnd copy_core_output_lines(CoreOutputBuffer& buffer,
                                      const std::function<CoreOutputRead(std::span<char>)>& read,
                                      const std::function<void(std::string)>& emit) {
  char* const bytes = buffer.bytes->data();
  for (;;) {
    std::string line;
    bool complete = false;
    while (!complete) {
      // Refills only once every byte read so far has been consumed. Each read fills the buffer
      // from its beginning.
      if (buffer.position == buffer.fill) {
        const CoreOutputRead got = read(std::span<char>(bytes, kCoreOutputBufferSize));
        if (got.failed) return CoreCaptureEnd::ReadFailed;
        buffer.position = 0;
        buffer.fill = got.count;
        if (got.count == 0) break;  // the output ended: the line is what it holds
      }
      const char* start = bytes + buffer.position;
      const std::size_t available = buffer.fill - buffer.position;
      const void* lf = std::memchr(start, '\n', available);
      const std::size_t take =
          lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1
                        : available;
      line.append(start, take);
      buffer.position += take;
      complete = lf != nullptr;
      // Only an unfinished line is cut here. This keeps memory near the limit plus one buffer
      // while the core writes without LF.
      while (!complete && line.size() > kCoreLineLimit) {
        const std::size_t cut = piece_length(line, kCoreLineLimit);
        std::string piece = line.substr(0, cut);
        if (!is_valid_utf8(piece)) return CoreCaptureEnd::InvalidUtf8;
        line.erase(0, cut);
        emit(std::move(piece));
      }
    }
    // After the output ends, an empty line means nothing was left unterminated. A line that was
    // just "\n" is not empty at this point and is emitted as an empty line.
    if (!is_valid_utf8(line)) return CoreCaptureEnd::InvalidUtf8;
    if (line.empty()) return CoreCaptureEnd::OutputEnded;
    // A CR is removed only when an LF followed it. A bare CR at the very end of the output is
    // kept.
    if (line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // The last read may have taken the line past the limit together with its LF.
    while (line.size() > kCoreLineLimit) {
      const std::size_t cut = piece_length(line, kCoreLineLimit);
      emit(line.substr(0, cut));
      line.erase(0, cut);
    }
    emit(std::move(line));
  }
}

std::string core_exit_status_text(std::uint32_t exit_code) {
  char digits[16];
  // Codes with bit 31 set print in hex, so 0x80000001 appears as "0x80000001", while 1 appears as
  // "1".
  if ((exit_code & 0x80000000u) != 0) {
    std::snprintf(digits, sizeof digits, "0x%lx", static_cast<unsigned long>(exit_code));
  } else {
    std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(exit_code));
  }
  return std::string("exit code: ") + digits;
}

}  // namespace corvane
