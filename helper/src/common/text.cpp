/*
 * Converts between UTF-16 and UTF-8 by hand, one code point at a time. decode_utf8 reads and
 * checks one UTF-8 sequence for to_wide and is_valid_utf8, and append_utf8 writes one sequence for
 * to_utf8.
 */
#include "common/text.h"

#include <cstdint>

namespace corvane {
namespace {

// Takes a code point up to 0x10FFFF and writes one to four bytes, chosen by its range.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one UTF-8 sequence at `i`; returns the code point or -1 when it is malformed, and moves
// `i` past what was consumed (at least one byte).
long decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused outright, since they can only start
  // overlong or out-of-range sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      // The bad byte is not consumed: for "\xE2\x82A" the call fails with i on 'A', which the next
      // call then decodes.
      i = j;
      return -1;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  // Overlong forms are caught here, after the whole sequence is consumed; for example, E0 80 80
  // gives 0, which is below the 0x800 minimum.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<long>(cp);
}

}  // namespace

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each wchar_t is taken as one 16-bit unit.
    const char32_t u = static_cast<char16_t>(text[i]);
    if (is_high(u) && i + 1 < text.size() && is_low(static_cast<char16_t>(text[i + 1]))) {
      const char32_t lo = static_cast<char16_t>(text[i + 1]);
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = static_cast<char16_t>(text[i]);
    if (is_high(u)) {
      // A high surrogate is unpaired when it is the last unit or is followed by anything other
      // than a low surrogate.
      if (i + 1 >= text.size() || !is_low(static_cast<char16_t>(text[i + 1]))) return false;
      ++i;
    } else if (is_low(u)) {
      return false;
    }
  }
  return true;
}

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    long cp = decode_utf8(text, i);
    if (cp < 0) cp = 0xFFFD;
    // This is the reverse split: 0x1F600 gives v = 0xF600, a high unit of 0xD83D and a low unit of
    // 0xDE00.
    if (cp >= 0x10000) {
      const auto v = static_cast<char32_t>(cp - 0x10000);
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // decode_utf8 always moves i forward, so the loop ends.
    if (decode_utf8(bytes, i) < 0) return false;
  }
  return true;
}

}  // namespace corvane
