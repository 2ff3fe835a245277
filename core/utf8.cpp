#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel_core::utf8 {

std::size_t valid_prefix(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of letters in another script goes from sequence to sequence: checking for ASCII
    // blocks after each of them would cost more than it finds.
    if (s[i] >= 0x80) {
      bool whole = false;
      std::size_t len = sequence_prefix(s + i, s + n, whole);
      if (!whole) return i;
      i += len;
      continue;
    }
    // ASCII, which most of what we read is: 64 bytes, then eight, at a time.
#if defined(__SSE2__)
    while (i + 64 <= n) {
      const auto* p = reinterpret_cast<const __m128i*>(s + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
      if (_mm_movemask_epi8(any)) break;
      i += 64;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
  }
  return n;
}

std::string replace_invalid(std::string_view text) {
  std::size_t valid = valid_prefix(text);
  if (valid == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.data(), valid);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  const auto* p = s + valid;
  while (p != end) {
    bool whole = false;
    std::size_t len = sequence_prefix(p, end, whole);
    if (whole) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      out.append("\xEF\xBF\xBD");
      p += len == 0 ? 1 : len;  // the byte that broke the sequence starts the next one
    }
  }
  return out;
}

std::string replace_invalid(std::string&& text) {
  if (valid_prefix(text) == text.size()) return std::move(text);
  return replace_invalid(std::string_view(text));
}

}  // namespace korvel_core::utf8
