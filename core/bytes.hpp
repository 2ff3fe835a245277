#pragma once
// Copying long runs of bytes on the hot paths (a relayed stream's pieces, bodies read whole).
// The C library of this platform generation (glibc before 2.39) copies runs of about 2 KiB to
// 512 KiB with the string-move instruction, which on AMD Zen processors runs at a small part of
// what plain vector moves reach (measured: under 3 GB/s against 30 GB/s for 16 KiB pieces);
// these copy with vector moves.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvel_core::bytes {

// Copies `n` bytes from `from` to `to`; the two ranges must not overlap.
void copy(char* to, const char* from, std::size_t n) noexcept;

// Appends `from` to `to` (its storage grows as std::string's own append grows it).
void append(std::string& to, std::string_view from);

}  // namespace korvel_core::bytes
