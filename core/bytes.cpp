#include "core/bytes.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel_core::bytes {

void copy(char* to, const char* from, std::size_t n) noexcept {
#if defined(__SSE2__)
  // Up to about this the C library copies with vector moves itself, and faster.
  constexpr std::size_t short_copy = 2048;
  if (n >= short_copy) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, from + i, n - i);  // under 64 bytes
    return;
  }
#endif
  if (n) std::memcpy(to, from, n);
}

void append(std::string& to, std::string_view from) {
  const std::size_t old = to.size();
  if (from.size() > to.capacity() - old) {
    // As append would: at least double, so that appending piece by piece stays linear.
    to.reserve(std::max(old + from.size(), 2 * to.capacity()));
  }
  to.resize_and_overwrite(old + from.size(), [&](char* data, std::size_t size) {
    copy(data + old, from.data(), from.size());
    return size;
  });
}

}  // namespace korvel_core::bytes
