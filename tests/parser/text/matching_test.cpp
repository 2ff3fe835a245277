/*
 * Pins down how two titles are compared, from raw text to a score between 0 and 1. Titles are
 * normalized, cut into character pairs and number tokens, and scored; the match score then takes
 * the best pairing of catalog titles with the variants of a site title and adjusts it by the
 * years. The tests are tables of input and expected result, with scores written as the arithmetic
 * that yields them, so a changed weight shows which step moved. They share no state and can run in
 * any order.
 */
#include "parser/text/matching.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace korvel_parser::matching {
namespace {

// The distance in units in the last place between two non-negative floats.
std::int64_t ulps(float a, float b) {
  // The bit patterns of non-negative floats are ordered like integers, so their difference counts
  // the representable values in between: 1.0f and the next float give 1. Negative zero breaks
  // this, since its sign bit puts it far from 0.0f. Widening to 64 bits keeps the subtraction from
  // overflowing.
  return std::llabs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) -
                    static_cast<std::int64_t>(std::bit_cast<std::int32_t>(b)));
}

// A macro rather than a function, so that a failure is reported at the line of the calling test.
// Its arguments are evaluated again for the message on failure and must have no side effects.
#define EXPECT_NEAR_ULPS(actual, expected, what) \
  EXPECT_LE(ulps((actual), (expected)), 4) << (what) << ": " << (actual) << " vs " << (expected)

TEST(Matching, NormalizeTitle) {
  struct Case {
    const char* title;
    const char* normalized;
  };
  // Letters are lower-cased, ё becomes е, and a run of anything but letters and numbers turns into
  // one space, with none left at the ends. Accents are not composed or stripped: a precomposed é
  // stays, while a separate combining mark acts as a separator.
  const Case cases[] = {
      {"Ван-Пис", "ван пис"},
      {"Ван Пис", "ван пис"},
      {"Re:Zero", "re zero"},
      {"Ёлки", "елки"},
      {"ёЁ", "ее"},
      {"!!!", ""},
      {"", ""},
      {"  «Атака  титанов»!  ", "атака титанов"},
      {"Fate/stay night [UBW]", "fate stay night ubw"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},          // capital sigma is always "σ", no final-sigma rule
      {"İstanbul", "i stanbul"},         // "i" and a combining dot, which is no letter
      {"Café", "café"},
      {"Cafe\u0301", "cafe"},            // a combining accent without the Alphabetic property
      {"ⅫⅫ ½ ١٢", "ⅻⅻ ½ ١٢"},            // letter, other and decimal numbers are kept
      {"東京喰種", "東京喰種"},
      {"a\u00A0\u3000b", "a b"},
      {"x—y…z", "x y z"},
      {"Ä\u0308", "ä"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.normalized) << c.title;
}

TEST(Matching, BigramsTokensAndCommonCount) {
  // Spaces are dropped before pairing, so both spellings give eight characters and seven pairs.
  EXPECT_EQ(title_bigrams("one piece"), title_bigrams("onepiece"));
  EXPECT_EQ(title_bigrams("onepiece").size(), 7u);
  EXPECT_EQ(title_bigrams("жё"), (std::vector<Bigram>{{U'ж', U'ё'}}));  // characters, not bytes
  EXPECT_TRUE(title_bigrams("a").empty());
  EXPECT_TRUE(title_bigrams("").empty());

  auto bg = [](std::string_view s) { return title_bigrams(s); };
  EXPECT_EQ(count_common_bigrams(bg("aaaa"), bg("aa")), 1u);  // a multiset: "aa" three times against once
  EXPECT_EQ(count_common_bigrams(bg("aa"), bg("aaaa")), 1u);
  EXPECT_EQ(count_common_bigrams(bg("abab"), bg("baba")), 2u);  // ab and ba once each
  EXPECT_EQ(count_common_bigrams(bg("abc"), bg("xyz")), 0u);
  EXPECT_EQ(count_common_bigrams({}, bg("xyz")), 0u);

  using Set = std::set<std::string>;
  // "2" and "02" are distinct strings, and the repeated "2" counts once. Numbers of three or four
  // digits are left out, so a year is no number token; neither is "x1" nor a non-ASCII digit.
  EXPECT_EQ(collect_number_tokens("title 2 02 2 2024 100 x1 ١"), (Set{"2", "02"}));
  EXPECT_TRUE(collect_number_tokens("").empty());
}

TEST(Matching, TitleSimilarity) {
  struct Case {
    const char* a;
    const char* b;
    float score;
  };
  // Containment gives 0.6 plus 0.35 times the length ratio: "naruto" is 6 of the 16 characters of
  // "naruto shippuden". The bigram figure is twice the common pairs over the total: "title" has 4,
  // "title2" has 5 and 4 are shared, so 8/9, which stands here above the 0.85 of containment.
  // Differing number tokens then cost 0.25. The years 2024 and 2025 cost nothing, being no number
  // tokens.
  const Case cases[] = {
      {"Атака титанов", "Атака Титанов", 1.0f},
      {"Ёлки", "елки", 1.0f},
      {"Ван-Пис", "Ван Пис", 1.0f},
      {"", "Naruto", 0.0f},
      {"!!!", "Naruto", 0.0f},
      {"Naruto", "...", 0.0f},
      {"one piece", "onepiece", 1.0f},
      {"Naruto", "Naruto: Shippuden", 0.6f + 6.0f / 16.0f * 0.35f},
      {"Title", "Title 2", 8.0f / 9.0f - 0.25f},
      {"Магическая битва 2", "Магическая битва 3", 28.0f / 30.0f - 0.25f},
      {"Сезон 2024", "Сезон 2025", 14.0f / 16.0f},
      {"A", "AB", 0.6f + 1.0f / 2.0f * 0.35f},
      {"ran", "grand", 0.6f + 3.0f / 5.0f * 0.35f},
      {"abc", "xyz", 0.0f},
      {"Bleach 1", "Claymore", 0.0f},              // the number malus never goes below 0
      {"Re:Zero", "Re Zero kara", 0.6f + 7.0f / 12.0f * 0.35f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR_ULPS(title_similarity(c.a, c.b), c.score, std::string(c.a) + " / " + c.b);
    EXPECT_EQ(title_similarity(c.a, c.b), title_similarity(c.b, c.a)) << c.a << " / " << c.b;
  }
  // The exact single-precision values, as the steps compute them.
  EXPECT_EQ(title_similarity("Naruto", "Naruto: Shippuden"), 0.375f * 0.35f + 0.6f);
  EXPECT_EQ(title_similarity("Title", "Title 2"), 8.0f / 9.0f + -0.25f);
}

TEST(Matching, TitleVariants) {
  using V = std::vector<std::string>;
  struct Case {
    const char* title;
    V variants;
  };
  // Square brackets go with their contents, nested ones included, and a stray "]" is dropped
  // alone. The rest is split at "/", trimmed, and empty parts are left out. If nothing remains,
  // the title comes back untouched, as "[ТВ-1]" and " / " show.
  const Case cases[] = {
      {"Бандитка [ТВ-1] / Bandit", {"Бандитка", "Bandit"}},
      {"[ТВ-1]", {"[ТВ-1]"}},
      {" / ", {" / "}},
      {"a [b [c] d] e ] f", {"a  e  f"}},
      {"Title (2020)", {"Title (2020)"}},
      {"a]b", {"ab"}},
      {"", {""}},
      {"\u00A0Ван\u00A0/\u3000Пис", {"Ван", "Пис"}},
      {"x//y/", {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(title_variants(c.title), c.variants) << c.title;
}

TEST(Matching, MatchScore) {
  using Titles = std::vector<std::string>;
  using Y = std::optional<std::int32_t>;
  struct Case {
    Titles catalog;
    const char* site;
    Y catalog_year, site_year;
    float score;
  };
  // Equal years add 0.05, a gap of one year changes nothing and a larger gap takes 0.15, in either
  // direction; an unknown year has no effect. With "Jujutsu Kaisen" the Russian pair wins, 28/29
  // against 24/25, before the deduction of 0.25 for the extra "2". The last row has a year
  // difference too large for 32 bits.
  const Case cases[] = {
      {{"Ван-Пис"}, "Ван Пис", 1999, 1999, 1.0f},                  // clamped, not 1.05
      {{"Naruto"}, "Naruto", 2019, 2020, 1.0f},
      {{"Naruto"}, "Naruto: Shippuden", 2019, 2020, 0.6f + 6.0f / 16.0f * 0.35f},
      {{"Naruto"}, "Naruto: Shippuden", 2019, 2021, 0.6f + 6.0f / 16.0f * 0.35f - 0.15f},
      {{"Naruto"}, "Naruto: Shippuden", 2021, 2019, 0.6f + 6.0f / 16.0f * 0.35f - 0.15f},
      {{"Naruto"}, "Naruto: Shippuden", std::nullopt, 2001, 0.6f + 6.0f / 16.0f * 0.35f},
      {{"Naruto"}, "Naruto: Shippuden", 2019, 2019, 0.6f + 6.0f / 16.0f * 0.35f + 0.05f},
      {{}, "Naruto", 2019, 2019, 0.05f},
      {{}, "Naruto", 2019, 2021, 0.0f},
      {{}, "Naruto", std::nullopt, std::nullopt, 0.0f},
      {{"abc"}, "xyz", 2000, 2010, 0.0f},                          // never below 0
      {{"Атака титанов", "Shingeki no Kyojin"}, "Атака Титанов [ТВ-1] / Attack on Titan", 2013, 2013, 1.0f},
      {{"Магическая битва", "Jujutsu Kaisen"}, "Магическая битва 2 / Jujutsu Kaisen 2", 2023, 2023,
       28.0f / 29.0f - 0.25f + 0.05f},
      {{"Title"}, "Title 2", std::nullopt, std::nullopt, 8.0f / 9.0f - 0.25f},
      {{"Сезон 2024"}, "Сезон 2025", 2024, 2025, 0.875f},
      {{"x"}, "y", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR_ULPS(match_score(c.catalog, c.site, c.catalog_year, c.site_year), c.score, c.site);
}

TEST(Matching, CatalogTitleVariants) {
  using V = std::vector<std::string>;
  // Duplicates are dropped by exact comparison, so another letter case or surrounding spaces make
  // a separate entry. Order of first appearance is kept.
  EXPECT_EQ(catalog_title_variants("Ван-Пис", "One Piece", V{"One Piece", "ONE PIECE"}, V{"  ", "", "Ван-Пис", "OP"}),
            (V{"Ван-Пис", "One Piece", "ONE PIECE", "OP"}));
  EXPECT_EQ(catalog_title_variants("Title", "Title", V{"Title"}, V{}), (V{"Title"}));
  EXPECT_EQ(catalog_title_variants("Title", "title", V{}, V{" Title "}), (V{"Title", "title", " Title "}));
  EXPECT_TRUE(catalog_title_variants("", " ", V{}, V{"\u3000"}).empty());
}

}  // namespace
}  // namespace korvel_parser::matching
