// The steps of matching a catalogue title to a site's titles: what is searched for, how hits
// become candidates, and how candidates are ranked and reported.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/routes/catalog.hpp"
#include "tests/server/support/catalog_support.hpp"

namespace {

using namespace korvel_server::routes::catalog;
using korvel_parser::CatalogDetails;
using korvel_test::hit;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Builds details with just the fields that matching reads here; the rest keep their defaults.
CatalogDetails titled(std::string russian, std::string name, std::vector<std::string> english = {},
                      std::vector<std::string> synonyms = {}) {
  CatalogDetails details;
  details.summary.russian = std::move(russian);
  details.summary.name = std::move(name);
  // Prefers the Russian title and falls back to the name. It reads the stored fields, since the
  // arguments have been moved from by now. Only an empty string falls back; a single space counts
  // as a title.
  details.summary.title = details.summary.russian.empty() ? details.summary.name : details.summary.russian;
  details.english = std::move(english);
  details.synonyms = std::move(synonyms);
  return details;
}

Candidate candidate(std::string id, float score) {
  return Candidate{.id = std::move(id), .title = "t", .poster = {}, .year = {}, .score = score};
}

// Keeps the order of the list, so the ranking tests can check order as well as content.
std::vector<std::string> ids(const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

TEST(CatalogMatch, QueriesAreTheRussianTitleTheNameThenEnglishNamesAtMostThree) {
  struct Case {
    const char* what;
    CatalogDetails details;
    std::vector<std::string> queries;
  };
  // Case, a hyphen for a space and a final exclamation mark make no difference when names are
  // compared, so "Ван Пис", "ван-пис" and "ВАН ПИС!" give one query, in the spelling met first.
  // Skipped names do not use up a place among the three.
  const Case cases[] = {
      {"all three kinds", titled("Ван-Пис", "One Piece", {"One Piece TV"}), {"Ван-Пис", "One Piece", "One Piece TV"}},
      {"trimmed", titled("  Ван-Пис ", "\tOne Piece\n"), {"Ван-Пис", "One Piece"}},
      {"blank names skipped", titled(" ", "", {"", "Naruto"}), {"Naruto"}},
      {"a name that normalises like one taken", titled("Ван Пис", "ван-пис", {"ВАН ПИС!", "One Piece"}),
       {"Ван Пис", "One Piece"}},
      {"at most three", titled("А", "B", {"C", "D", "E"}), {"А", "B", "C"}},
      {"synonyms are never searched", titled("", "", {}, {"Synonym"}), {}},
      {"nothing to search", titled("", ""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_queries(c.details), c.queries) << c.what;
}

TEST(CatalogMatch, HitsAreScoredAgainstTheTitlesAndYearAndAnIdCountsOnce) {
  const std::vector<std::string> titles = {"Магическая битва", "Jujutsu Kaisen"};
  CandidateMap map;
  std::vector<korvel_parser::Search> first = {hit("1", "Магическая битва", 2020, "https://p/1.jpg"),
                                              hit("2", "Jujutsu Kaisen 2", 2023)};
  std::vector<korvel_parser::Search> second = {hit("1", "Something else entirely", 1990), hit("3", "Jujutsu Kaisen", 2018)};
  // Both calls fill the same map, as two searches for one title would. Four hits with three
  // different ids leave three entries.
  add_hits(map, first, titles, 2020);
  add_hits(map, second, titles, 2020);
  ASSERT_EQ(map.size(), 3u);

  // The later hit with id 1 has another title, the year 1990 and no match. It changes nothing in
  // the entry: not the title, score, poster or year.
  EXPECT_EQ(map.at("1").title, "Магическая битва") << "the first hit of an id stays";
  EXPECT_FLOAT_EQ(map.at("1").score, 1.0f);  // exact title and equal years, clamped
  EXPECT_EQ(map.at("1").poster, "https://p/1.jpg");
  EXPECT_EQ(map.at("1").year, 2020);
  EXPECT_FLOAT_EQ(map.at("3").score, 1.0f - 0.15f);  // exact title, years two apart
  // 0.78 is the score from which a candidate is offered as best, so a numbered sequel must stay
  // under it and not be picked for the first season.
  EXPECT_LT(map.at("2").score, 0.78f);               // the number token differs
}

TEST(CatalogMatch, CandidatesScoringFromThirtyFiveHundredthsAreCollected) {
  CandidateMap map;
  // `nextafter` gives the largest float below 0.35, so the first two rows pin the bound as
  // inclusive. NaN fails every ordered comparison, so it is dropped only as long as the test asks
  // whether a score reaches the bound, not whether it falls short.
  const std::pair<const char*, float> scores[] = {
      {"exact", 0.35f},
      {"below", std::nextafter(0.35f, 0.0f)},
      {"high", 0.9f},
      {"zero", 0.0f},
      {"nan", std::numeric_limits<float>::quiet_NaN()},
  };
  for (const auto& [id, score] : scores) map.emplace(id, candidate(id, score));
  auto kept = collect_candidates(std::move(map));
  EXPECT_THAT(ids(kept), UnorderedElementsAre("exact", "high"));
}

TEST(CatalogMatch, RankingSortsCutsToEightAndOffersTheFirstFromSeventyEightHundredths) {
  std::vector<Candidate> many;
  // Scores run from 0.40 for id 0 to 0.85 for id 9, in rising order, so the list has to be turned
  // round. The cut to eight then drops ids 1 and 0, the two lowest.
  for (int i = 0; i < 10; ++i) many.push_back(candidate(std::to_string(i), 0.4f + 0.05f * static_cast<float>(i)));
  auto ranked = rank_candidates("anilibria", many);
  EXPECT_EQ(ranked.source, "anilibria");
  EXPECT_THAT(ids(ranked.candidates), ElementsAre("9", "8", "7", "6", "5", "4", "3", "2"));
  ASSERT_TRUE(ranked.best);
  EXPECT_EQ(*ranked.best, ranked.candidates.front()) << "the best also heads the candidates";

  struct Case {
    float top;
    bool best;
  };
  for (const Case& c : {Case{0.78f, true}, Case{std::nextafter(0.78f, 0.0f), false}, Case{1.0f, true}}) {
    // The lower score goes in first, so the order also proves the sort. Just under 0.78 the top
    // candidate is still listed, but `best` stays empty.
    auto result = rank_candidates("s", {candidate("low", 0.5f), candidate("top", c.top)});
    EXPECT_THAT(ids(result.candidates), ElementsAre("top", "low"));
    EXPECT_EQ(result.best.has_value(), c.best) << c.top;
  }
  auto empty = rank_candidates("s", {});
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_FALSE(empty.best);
}

TEST(CatalogMatch, TheEventNamesTitleSourceAndBestWithTwoDecimals) {
  auto details = titled("Ван-Пис", "One Piece");
  // 0.8567 is above 0.78, so there is a best to name, and two decimals round it to 0.86.
  auto confident = rank_candidates("anilibria", {Candidate{.id = "7", .title = "Ван Пис [ТВ]", .poster = {}, .year = {}, .score = 0.8567f}});
  EXPECT_EQ(match_event_text(details, confident), "Ван-Пис on anilibria: Ван Пис [ТВ] (0.86)");
  // A score of 0.5 is kept as a candidate but gives no best, so the text leaves out its title and
  // score.
  auto unsure = rank_candidates("hdrezka", {candidate("1", 0.5f)});
  EXPECT_EQ(match_event_text(details, unsure), "Ван-Пис on hdrezka: no confident match");
}

}  // namespace
