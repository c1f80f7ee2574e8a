// Conversions between the system's UTF-16 strings and the UTF-8 the helper works in.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);
// True when `text` holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane
