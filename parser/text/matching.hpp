// How well a title found on a streaming site matches a title of the catalogue: pure functions,
// scores in single precision within 0 to 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_parser::matching {

// Two neighbouring characters (code points) of a normalised title, its blanks left out.
using Bigram = std::pair<char32_t, char32_t>;

// Lower case (full mapping, no context rules), "ё" as "е", every run of characters that are not
// letters or numbers as one blank, no blank at either end: «Ван-Пис» and «Ван Пис» both give
// «ван пис».
std::string normalize_title(std::string_view title);
// The pairs of neighbouring characters of a normalised title once its blanks are dropped, so
// they run across word boundaries.
std::vector<Bigram> title_bigrams(std::string_view normalized);
// The size of the multiset intersection of the two lists.
std::size_t count_common_bigrams(const std::vector<Bigram>& a, const std::vector<Bigram>& b);
// The words of a normalised title that are one or two ASCII digits (years are not tokens).
std::set<std::string> collect_number_tokens(std::string_view normalized);

// The similarity of two raw titles: 1 when they normalise alike, else the bigram Dice score,
// raised to 0.6 + 0.35 x (length ratio) when one contains the other, less 0.25 when their number
// tokens differ. Symmetric.
float title_similarity(std::string_view a, std::string_view b);
// A site title without its bracketed parts, cut at "/", each piece trimmed, empty pieces left
// out; the whole title when nothing is left.
std::vector<std::string> title_variants(std::string_view site_title);
// The best similarity of any catalogue title against any variant of the site title, plus 0.05
// when the years agree, less 0.15 when both are known and at least two apart; within 0 to 1.
float match_score(std::span<const std::string> catalog_titles, std::string_view site_title,
                  std::optional<std::int32_t> catalog_year, std::optional<std::int32_t> site_year);

// The titles of a catalogue entry to match against, in this order: the Russian title, the main
// title, the English titles, the synonyms; blank ones skipped, exact repeats listed once, the
// rest copied unchanged.
std::vector<std::string> catalog_title_variants(std::string_view russian, std::string_view name,
                                                std::span<const std::string> english,
                                                std::span<const std::string> synonyms);

}  // namespace korvel_parser::matching
