// How the core's standard-error stream becomes lines of the helper log, apart from the pipe it
// arrives on: the read buffer, the splitting at LF, and the text of a core's exit status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace corvane {

// The capacity of one refill of the read buffer.
inline constexpr std::size_t kCoreOutputBufferSize = 8192;
// The longest piece of one line that is held in memory. A core that never writes LF must not be
// able to exhaust the service's memory; a longer line is logged in pieces of at most this size,
// each cut at a UTF-8 character boundary.
inline constexpr std::size_t kCoreLineLimit = std::size_t{1} << 20;

// The read buffer with its position and fill level.
struct CoreOutputBuffer {
  std::unique_ptr<std::array<char, kCoreOutputBufferSize>> bytes =
      std::make_unique<std::array<char, kCoreOutputBufferSize>>();
  std::size_t position = 0;  // first byte not yet consumed
  std::size_t fill = 0;      // number of valid bytes
};

// The outcome of one blocking read: the bytes read (0 once the output has ended), or a failure.
struct CoreOutputRead {
  std::size_t count = 0;
  bool failed = false;
};

enum class CoreCaptureEnd { OutputEnded, ReadFailed, InvalidUtf8 };

// Copies lines from `read` into `emit` until the output ends, a read fails or a line is not valid
// UTF-8 (that line is dropped). A line loses one trailing LF and, only then, one CR before it.
CoreCaptureEnd copy_core_output_lines(CoreOutputBuffer& buffer,
                                      const std::function<CoreOutputRead(std::span<char>)>& read,
                                      const std::function<void(std::string)>& emit);

// "exit code: " and the code in decimal, or in lower-case hexadecimal with "0x" when bit 31 is set.
std::string core_exit_status_text(std::uint32_t exit_code);

}  // namespace corvane
