#include "cli/console_text.h"

#include <algorithm>

namespace corvane {
namespace {

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

void write_console_text(std::wstring_view text, const ConsoleWrite& write) {
  while (!text.empty()) {
    std::size_t piece = std::min(text.size(), kConsolePieceUnits);
    // A pair split in two would show as two replacement characters.
    if (piece < text.size() && is_high_surrogate(text[piece - 1])) --piece;
    std::uint32_t written = 0;
    if (!write(text.data(), static_cast<std::uint32_t>(piece), &written) || written == 0) return;
    text.remove_prefix(std::min<std::size_t>(written, piece));
  }
}

}  // namespace corvane
