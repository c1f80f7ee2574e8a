// Immutable lines that many holders share, read as one text. The helper log hands its lines out
// this way: a reply of the log holds pointers to the lines as they stood, never a copy of them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A text made of lines with one LF between neighbours and none after the last; no lines is the
// empty text, one empty line too. Copying one copies pointers: the lines themselves are never
// altered, and each is freed when its last holder lets it go.
class SharedLines {
 public:
  using Line = std::shared_ptr<const std::string>;

  // Where a reader stands in the text: a piece and the bytes of it already read.
  struct Position {
    std::size_t piece = 0;
    std::size_t offset = 0;
  };

  SharedLines() = default;
  // `lines` in order, none of them null.
  explicit SharedLines(std::vector<Line> lines);
  // A text of one line, taken over as it is (an LF in it is just a byte of it).
  static SharedLines of_text(std::string text);

  // The length of the text in bytes.
  std::size_t size() const { return size_; }
  std::size_t line_count() const { return lines_.size(); }
  // The text as consecutive pieces: the first line, an LF, the second line, ... (2n-1 pieces for
  // n lines, none for no lines). A piece may be empty.
  std::size_t piece_count() const { return lines_.empty() ? 0 : 2 * lines_.size() - 1; }
  std::string_view piece(std::size_t index) const;
  // Copies up to `n` bytes of the text from `at` on into `out` and moves `at` past them; returns
  // how many it copied (fewer than `n` only at the end of the text).
  std::size_t copy(Position& at, char* out, std::size_t n) const;
  // The whole text in one string of its own.
  std::string text() const;

 private:
  std::vector<Line> lines_;
  std::size_t size_ = 0;
};

}  // namespace corvane
