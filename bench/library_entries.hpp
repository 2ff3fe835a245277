// Library rows for the benchmarks: every field set, the way a well-used library looks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/library/library.hpp"

namespace korvel_bench {

// Builds n entries from the index alone, so the same n gives the same rows, and ids run from 1 to
// n without duplicates, which the import benchmark needs to see every entry added.
inline std::vector<korvel_server::library::Entry> make_entries(std::size_t n) {
  static const char* statuses[] = {"planned", "watching", "completed", "dropped"};
  std::vector<korvel_server::library::Entry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    korvel_server::library::Entry e;
    e.id = 1 + i;
    e.title = "Название тайтла " + std::to_string(i);
    e.name = "Title name " + std::to_string(i);
    e.poster = "/system/animes/preview/" + std::to_string(e.id) + ".jpg";
    e.poster_full = "https://shikimori.example/system/animes/original/" + std::to_string(e.id) + ".jpg";
    e.kind = "tv";
    // Years cycle through 2000 to 2024 and scores through 7.0 to 9.9: i = 37 gives 2012, 7.7 and
    // "watching".
    e.year = 2000 + static_cast<int>(i % 25);
    e.score = 7.0 + static_cast<double>(i % 30) / 10.0;
    e.episodes = 12;
    e.episodes_aired = 12;
    e.status = statuses[i % 4];
    e.liked = i % 5 == 0;
    e.added_at = 1700000000 + static_cast<std::int64_t>(i);
    e.updated_at = e.added_at + 60;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace korvel_bench
