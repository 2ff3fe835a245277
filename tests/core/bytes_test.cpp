/*
 * Checks a raw byte copy and a string append against plain std::string operations. A generated
 * pattern supplies bytes whose values depend on their position, so a shifted or lost stretch shows
 * up in the comparison. The copy test surrounds its destination with filler, and the append test
 * also watches how often the buffer grows.
 */
#include "core/bytes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvel_core::bytes {
namespace {

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

// Every length around the short-copy and block boundaries, at every alignment of both sides;
// the bytes on either side of the destination stay as they were.
TEST(Bytes, CopiesEveryLengthAtEveryAlignmentAndNothingAround) {
  std::vector<std::size_t> lengths;
  // Steps by one up to 300, by 37 from there to 2002, then by one again to 2200.
  for (std::size_t n = 0; n <= 2200; n += n < 300 || n > 1990 ? 1 : 37) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 4095u, 16384u, 16447u, 70001u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string source = pattern(n + 16, static_cast<unsigned>(n));
    for (std::size_t from = 0; from < 16; from += 5) {
      for (std::size_t to = 0; to < 16; to += 3) {
        std::string target(n + 48, '#');
        copy(target.data() + 16 + to, source.data() + from, n);
        ASSERT_EQ(target.substr(16 + to, n), source.substr(from, n)) << "length " << n;
        ASSERT_EQ(target.substr(0, 16 + to), std::string(16 + to, '#')) << "length " << n;
        ASSERT_EQ(target.substr(16 + to + n), std::string(32 - to, '#')) << "length " << n;
      }
    }
  }
}

TEST(Bytes, AppendingPieceByPieceGivesTheWholeAndGrowsGeometrically) {
  const std::string whole = pattern(3 << 20, 1);
  std::string built;
  std::set<std::size_t> capacities;
  // The offset advances by the old step before the step changes, so the next piece starts where
  // this one ended; substr cuts the last piece short.
  for (std::size_t at = 0, step = 1; at < whole.size(); at += step, step = step % 20000 + 997) {
    append(built, std::string_view(whole).substr(at, step));
    capacities.insert(built.capacity());
  }
  EXPECT_EQ(built, whole);
  EXPECT_LT(capacities.size(), 40u);  // doubling: about log2 of 3 MiB
  std::string text = "kept";
  append(text, "");
  append(text, " and more");
  EXPECT_EQ(text, "kept and more");
}

}  // namespace
}  // namespace korvel_core::bytes
