// Long runs of plain text in JSON strings, eight bytes at a time: reading and writing a string
// spend most of their time on bytes that stand for themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvel_core::json::detail {

// The bytes at the start of [p, end), in whole groups of eight, none of which is a control
// character, '"' or '\\' (nor, with `ascii_only`, a byte from 0x80 up): the bytes a string holds
// as they are. The caller goes on byte by byte from where it stops.
template <bool ascii_only>
inline std::size_t plain_run(const char* p, const char* end) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const char* const start = p;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t quote = x ^ (ones * '"');
    const std::uint64_t backslash = x ^ (ones * '\\');
    // Each term is non-zero exactly when some byte is below 0x20, is '"', is '\\', or is high.
    std::uint64_t stop = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    if constexpr (ascii_only) stop |= x;
    if (stop & highs) break;
    p += 8;
  }
  return static_cast<std::size_t>(p - start);
}

}  // namespace korvel_core::json::detail
