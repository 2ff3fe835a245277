// UTF-8 sequence checks shared by the reader and the query decoder.
#pragma once

#include <cstddef>

namespace korvel_core::json::detail {

// The length of the longest prefix of [p, end) that can begin a well-formed UTF-8 sequence
// (shortest form, no surrogates, at most U+10FFFF), and whether that prefix is a whole character.
// A byte that cannot begin a sequence gives 0.
inline std::size_t utf8_prefix(const unsigned char* p, const unsigned char* end, bool& whole) noexcept {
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

}  // namespace korvel_core::json::detail
