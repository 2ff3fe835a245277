/*
 * Scores how well two titles agree by comparing cleaned-up text instead of raw strings.
 * match_score cuts the site title into variants, keeps the best title_similarity over the
 * catalogue titles, then adjusts it once for the years. title_similarity normalises both sides
 * first, and its bigram, containment and number steps read that form. The functions share no
 * state; catalog_title_variants builds a title list from a catalogue entry's fields.
 */
#include "parser/text/matching.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/utf8.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::matching {
namespace {

// The empty test matters because std::all_of is true for an empty range.
bool is_number_token(std::string_view piece) {
  return !piece.empty() && piece.size() <= 2 &&
         std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

float clamp_score(float s) { return std::clamp(s, 0.0f, 1.0f); }

}  // namespace

std::string normalize_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  // Starts false so that separators before the first letter write nothing; later runs write one
  // blank, since the first separator resets the flag.
  bool last_kept = false;
  auto emit = [&](char32_t c) {
    if (c == U'ё') c = U'е';
    if (regex::is_alphanumeric(c)) {
      korvel_core::utf8::append(out, c);
      last_kept = true;
    } else if (last_kept) {
      out += ' ';
      last_kept = false;
    }
  };
  for (std::size_t pos = 0; pos < title.size();) {
    char32_t c = regex::next_char(title, pos);
    if (c == U'\u0130') {  // the one character whose lower case is two characters
      // U+0307 is a combining mark, not alphanumeric, so emit turns it into a separator:
      // «İstanbul» becomes «i stanbul».
      emit(U'i');
      emit(U'\u0307');
      continue;
    }
    emit(regex::to_lower(c));
  }
  return std::string(regex::trim_white_space(out));
}

std::vector<Bigram> title_bigrams(std::string_view normalized) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < normalized.size();) {
    char32_t c = regex::next_char(normalized, pos);
    if (!regex::is_white_space(c)) chars.push_back(c);
  }
  std::vector<Bigram> out;
  // Without this return, size() - 1 would wrap round for an empty title.
  if (chars.size() < 2) return out;
  out.reserve(chars.size() - 1);
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) out.emplace_back(chars[i], chars[i + 1]);
  return out;
}

std::size_t count_common_bigrams(const std::vector<Bigram>& a, const std::vector<Bigram>& b) {
  // The first `remaining` entries of this copy are still unpaired; a paired one is overwritten by
  // the last of them, so it cannot count twice. With a bigram twice in a and once in b, the count
  // is 1.
  std::vector<Bigram> rest = b;
  std::size_t remaining = rest.size(), count = 0;
  for (const auto& bigram : a) {
    for (std::size_t i = 0; i < remaining; ++i) {
      if (rest[i] != bigram) continue;
      rest[i] = rest[remaining - 1];
      --remaining;
      ++count;
      break;
    }
  }
  return count;
}

std::set<std::string> collect_number_tokens(std::string_view normalized) {
  std::set<std::string> tokens;
  for (auto piece : regex::split_white_space(normalized))
    if (is_number_token(piece)) tokens.emplace(piece);
  return tokens;
}

float title_similarity(std::string_view a, std::string_view b) {
  const std::string na = normalize_title(a), nb = normalize_title(b);
  // Must come before the equality test: two titles of mere punctuation both normalise to an empty
  // string, and they score 0, not 1.
  if (na.empty() || nb.empty()) return 0.0f;
  if (na == nb) return 1.0f;

  float score = 0.0f;
  const auto ba = title_bigrams(na), bb = title_bigrams(nb);
  if (!ba.empty() && !bb.empty()) {
    auto common = count_common_bigrams(ba, bb);
    score = static_cast<float>(common) * 2.0f / static_cast<float>(ba.size() + bb.size());
  }

  const std::string& shorter = na.size() < nb.size() ? na : nb;
  const std::string& longer = na.size() < nb.size() ? nb : na;
  // «naruto» in «naruto shippuden»: the ratio is 6/16 = 0.375, so the floor is about 0.731 and
  // replaces the bigram score of 10/19, about 0.526.
  if (shorter.size() < longer.size() && longer.find(shorter) != std::string::npos) {
    float ratio = static_cast<float>(regex::char_count(shorter)) / static_cast<float>(regex::char_count(longer));
    float scaled = ratio * 0.35f;
    float floor = scaled + 0.6f;
    score = std::max(score, floor);
  }

  // «naruto» against «naruto 2»: the bigram score 10/11 beats the floor 0.8625, and the differing
  // sets bring it down to about 0.659.
  if (collect_number_tokens(na) != collect_number_tokens(nb)) score += -0.25f;
  return clamp_score(score);
}

std::vector<std::string> title_variants(std::string_view site_title) {
  std::string unbracketed;
  unbracketed.reserve(site_title.size());
  // Nested brackets are counted, so «a[b[c]d]e» leaves «ae»; an unclosed bracket drops the rest of
  // the title.
  int depth = 0;
  for (char c : site_title) {  // brackets are ASCII, so bytes serve
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      unbracketed += c;
    }
  }
  std::vector<std::string> out;
  std::string_view rest = unbracketed;
  while (true) {
    auto slash = rest.find('/');
    auto piece = regex::trim_white_space(rest.substr(0, slash));
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Keeps the result non-empty, so a title such as «[TV]» is still compared, brackets included.
  if (out.empty()) out.emplace_back(site_title);
  return out;
}

float match_score(std::span<const std::string> catalog_titles, std::string_view site_title,
                  std::optional<std::int32_t> catalog_year, std::optional<std::int32_t> site_year) {
  const auto variants = title_variants(site_title);
  float best = 0.0f;
  for (const auto& title : catalog_titles)
    for (const auto& variant : variants) best = std::max(best, title_similarity(title, variant));
  if (catalog_year && site_year) {
    // Widened before subtracting, so that far-apart 32-bit years cannot overflow.
    auto gap = std::llabs(static_cast<long long>(*catalog_year) - *site_year);
    if (gap == 0)
      best += 0.05f;
    else if (gap > 1)
      best += -0.15f;
  }
  return clamp_score(best);
}

std::vector<std::string> catalog_title_variants(std::string_view russian, std::string_view name,
                                                std::span<const std::string> english,
                                                std::span<const std::string> synonyms) {
  std::vector<std::string> out;
  auto add = [&](std::string_view candidate) {
    if (regex::trim_white_space(candidate).empty()) return;
    if (std::find(out.begin(), out.end(), candidate) != out.end()) return;
    out.emplace_back(candidate);
  };
  add(russian);
  add(name);
  for (const auto& t : english) add(t);
  for (const auto& t : synonyms) add(t);
  return out;
}

}  // namespace korvel_parser::matching
