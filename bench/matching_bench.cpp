// Scores of one catalogue title against 1,000 site titles, as the match route computes them for a
// page of search hits; Cyrillic and Latin titles.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/text/matching.hpp"

namespace {

using korvel_parser::matching::match_score;

// Scores a fixed catalogue title against 1,000 generated site titles and keeps the best result.
// site_titles varies eight base names with suffixes chosen by remainders of the index, and
// score_page builds that list before its timed loop. The two benchmarks differ only in the script
// of the titles.
std::vector<std::string> site_titles(bool cyrillic) {
  const char* ru[] = {"Магическая битва", "Атака титанов", "Ван-Пис", "Клинок, рассекающий демонов",
                      "Моя геройская академия", "Токийский гуль", "Ёлки-палки", "Наруто: Ураганные хроники"};
  const char* en[] = {"Jujutsu Kaisen", "Attack on Titan", "One Piece", "Demon Slayer: Kimetsu no Yaiba",
                      "My Hero Academia", "Tokyo Ghoul", "Re:Zero kara Hajimeru Isekai Seikatsu",
                      "Naruto: Shippuden"};
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string t = cyrillic ? ru[i % 8] : en[i % 8];
    // The suffixes combine: i = 10 gives "Ван-Пис 1 [ТВ-2]" and i = 13 gives "Tokyo Ghoul 4 /
    // Другое название". The pattern repeats every 120 titles.
    if (i % 3 == 1) t += " " + std::to_string(i % 5 + 1);
    if (i % 4 == 2) t += cyrillic ? " [ТВ-" + std::to_string(i % 3 + 1) + "]" : " [TV]";
    if (i % 5 == 3) t += cyrillic ? " / Alt Title" : " / Другое название";
    out.push_back(std::move(t));
  }
  return out;
}

void score_page(benchmark::State& state, bool cyrillic) {
  const std::vector<std::string> catalog = cyrillic
                                               ? std::vector<std::string>{"Магическая битва 2"}
                                               : std::vector<std::string>{"Jujutsu Kaisen 2nd Season"};
  const auto titles = site_titles(cyrillic);
  for (auto _ : state) {
    // Folding all scores into one value that is then handed to DoNotOptimize keeps the calls from
    // being dropped as unused.
    float best = 0;
    for (const auto& t : titles) best = std::max(best, match_score(catalog, t, 2023, 2023));
    benchmark::DoNotOptimize(best);
  }
  // Counts titles, so the rate is per title while the reported time is for the whole list.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(titles.size()));
}

void BM_MatchCyrillic(benchmark::State& state) { score_page(state, true); }
void BM_MatchLatin(benchmark::State& state) { score_page(state, false); }

}  // namespace

BENCHMARK(BM_MatchCyrillic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchLatin)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
