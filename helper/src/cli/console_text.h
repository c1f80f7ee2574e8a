// Writing a text to a console, which may refuse a single write of a long text whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace corvane {

// The most UTF-16 units handed to the console in one write. A console refuses a write larger than
// its buffer for the call (some tens of thousands of units on older Windows) and shows nothing of
// it; a piece of this size fits every one.
inline constexpr std::size_t kConsolePieceUnits = 4096;

// One write in the shape of WriteConsoleW: takes up to `count` units of `text`, reports in
// `written` how many it took, and answers false when it failed.
using ConsoleWrite =
    std::function<bool(const wchar_t* text, std::uint32_t count, std::uint32_t* written)>;

// Writes all of `text` through `write`, in pieces of at most kConsolePieceUnits units, never
// splitting a surrogate pair across two pieces. It stops early only at a write that fails or
// takes nothing.
void write_console_text(std::wstring_view text, const ConsoleWrite& write);

}  // namespace corvane
