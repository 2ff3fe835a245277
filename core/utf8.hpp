// UTF-8 as every library of the program reads and writes it: one character's bytes, the checks
// of well-formed sequences (shortest form, no surrogates, at most U+10FFFF), and the lossy
// reading that browsers do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel_core::utf8 {

// Appends the bytes of one Unicode scalar value.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the longest prefix of [p, end) that can begin a well-formed sequence, and
// whether that prefix is a whole character. A byte that cannot begin a sequence gives 0; a
// prefix that is not whole is the maximal ill-formed subpart that stands for one U+FFFD.
inline std::size_t sequence_prefix(const unsigned char* p, const unsigned char* end, bool& whole) noexcept {
  whole = false;
  const unsigned char b = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) {
    whole = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t n = 1;
  while (n < need) {
    if (p + n == end) return n;
    const unsigned char c = p[n];
    if (n == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return n;
    ++n;
  }
  whole = true;
  return n;
}

// How many leading bytes of the text are well-formed UTF-8.
std::size_t valid_prefix(std::string_view text) noexcept;
inline bool is_valid(std::string_view text) noexcept { return valid_prefix(text) == text.size(); }

// The text with each maximal ill-formed subpart replaced by one U+FFFD, as browsers decode it.
std::string replace_invalid(std::string_view text);
// The same; a text that is already well-formed is handed back without a copy.
std::string replace_invalid(std::string&& text);

}  // namespace korvel_core::utf8
