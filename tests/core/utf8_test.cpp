#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel_core::utf8 {
namespace {

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_valid("plain"));
  EXPECT_TRUE(is_valid("\xd0\x90\xd0\xbd\xd0\xb8\xd0\xbc\xd0\xb5"));  // Аниме
  EXPECT_TRUE(is_valid("\xf0\x9f\x8e\xac"));
  EXPECT_FALSE(is_valid("\xff"));
  EXPECT_FALSE(is_valid("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid("\xd0"));              // truncated
  EXPECT_FALSE(is_valid("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Utf8, ValidPrefixStopsAtTheFirstBadBytePastTheAsciiRun) {
  EXPECT_EQ(valid_prefix("0123456789abcdef"), 16u);
  EXPECT_EQ(valid_prefix("0123456789\xff" "abcdef"), 10u);
  EXPECT_EQ(valid_prefix("01234567\xd0\x90" "89\xe2\x82"), 12u);  // a truncated sequence at the end
}

// The ASCII runs are skipped in blocks; whatever stands at or around a block's edge must end
// the valid prefix exactly where a character-by-character reading does.
TEST(Utf8, ValidPrefixAgreesWithACharacterByCharacterReadingAroundEveryBlockEdge) {
  auto one_by_one = [](std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
      bool whole = false;
      std::size_t len = sequence_prefix(s + i, s + text.size(), whole);
      if (!whole) return i;
      i += len;
    }
    return text.size();
  };
  const std::string inserts[] = {
      "\xff", "\x80", "\xd0\x96", "\xd0", "\xe2\x82\xac", "\xe2\x82", "\xed\xa0\x80", "\xf0\x9f\x8e\xac",
      "\xd0\x96\xd0\x96\xd0\x96 \xd0\x96\xff",  // letters, a space, more letters, then a bad byte
  };
  for (std::size_t length : {0u, 7u, 8u, 63u, 64u, 65u, 128u, 150u}) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& insert : inserts) {
        std::string text(length, 'a');
        text.insert(at, insert);
        EXPECT_EQ(valid_prefix(text), one_by_one(text)) << "length " << length << " at " << at;
      }
    }
  }
}

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xd0\x90", "\xd0\x90"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xe2\x82", r},                             // one subpart: lead and fitting continuation
      {"\xe2\x82" "A", r + "A"},
      {"\xe0\x80\x80", r + r + r},                  // 0x80 cannot follow E0: three subparts
      {"\xed\xa0\x80", r + r + r},                  // a surrogate
      {"\xf0\x9f\x8e", r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {"0123456789\xc0\xaf", "0123456789" + r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_invalid(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(replace_invalid(std::string(c.in)), c.out) << c.in;
  }
}

TEST(Utf8, AppendWritesTheShortestForm) {
  struct Case {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {U'Ж', "\xd0\x96"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFD, "\xef\xbf\xbd"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.c);
    EXPECT_TRUE(is_valid(out));
  }
}

}  // namespace
}  // namespace korvel_core::utf8
