/*
 * Builds and reads the shared text. The size counts the lines' bytes plus one LF between each
 * neighbouring pair, and readers walk the text piece by piece.
 */
#include "common/shared_lines.h"

#include <cstring>
#include <utility>

namespace corvane {

SharedLines::SharedLines(std::vector<Line> lines) : lines_(std::move(lines)) {
  // For example, the lines "ab", "" and "c" give 3 bytes plus 2 LFs, so the size is 5.
  size_ = lines_.empty() ? 0 : lines_.size() - 1;
  for (const Line& line : lines_) size_ += line->size();
}

SharedLines SharedLines::of_text(std::string text) {
  std::vector<Line> lines;
  lines.push_back(std::make_shared<const std::string>(std::move(text)));
  return SharedLines(std::move(lines));
}

std::string_view SharedLines::piece(std::size_t index) const {
  if (index % 2 != 0) return "\n";
  return *lines_[index / 2];
}

std::size_t SharedLines::copy(Position& at, char* out, std::size_t n) const {
  std::size_t copied = 0;
  const std::size_t pieces = piece_count();
  while (copied < n && at.piece < pieces) {
    const std::string_view bytes = piece(at.piece).substr(at.offset);
    const std::size_t take = bytes.size() < n - copied ? bytes.size() : n - copied;
    std::memcpy(out + copied, bytes.data(), take);
    copied += take;
    at.offset += take;
    // An empty piece takes no bytes but still advances here, so an empty line never stalls the
    // loop.
    if (at.offset == piece(at.piece).size()) {
      ++at.piece;
      at.offset = 0;
    }
  }
  return copied;
}

std::string SharedLines::text() const {
  std::string out;
  // Reserving size_ up front means the appends below never reallocate.
  out.reserve(size_);
  for (std::size_t i = 0; i < piece_count(); ++i) out += piece(i);
  return out;
}

}  // namespace corvane
