// The local server's whole route table over a state built for catalog_bench.sh: a catalogue
// client on an in-process fixture mirror (one listing page), a site whose every search answers
// a fixed number of distinct hits, and the details of many titles already in a large metadata
// cache, so that every match of a new id is answered without the catalogue. Prints the bound
// port on its first line, then serves until killed.
//
// Usage: catalog_bench_app THREADS HITS_PER_SEARCH PREFILLED_TITLES
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "parser/cache/cache.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/extractor.hpp"
#include "server/http/server.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"
#include "tests/support/fixture_server.hpp"

namespace {

using korvel_parser::Search;

// Titles near the catalogue's and far from it, so that scoring does its whole work.
constexpr std::string_view hit_titles[] = {
    "Поднятие уровня в одиночку", "Поднятие уровня в одиночку 2 [ТВ-2] / Solo Leveling Season 2",
    "Solo Leveling", "Магическая битва", "Ван-Пис / One Piece", "Ore dake Level Up na Ken",
    "Уровень в одиночку: Возрождение", "Атака титанов: Финал [2023]",
};

// A site that answers without any network: each search yields hits_ results whose ids are built
// from the query, so a query not seen before brings ids not seen before. The other lookups fail
// through refuse, so a benchmark can exercise search alone.
class BenchSite final : public korvel_parser::Extractor {
 public:
  explicit BenchSite(std::size_t hits) : hits_(hits) {}
  // run is a coroutine, so it takes the query as a string of its own, kept in the coroutine frame;
  // a string_view could dangle once the caller's text is gone.
  Task<std::vector<Search>> search(std::string_view query) const override { return run(std::string(query)); }
  Task<std::vector<korvel_parser::Ongoing>> ongoing() const override { return refuse<std::vector<korvel_parser::Ongoing>>(); }
  Task<korvel_parser::Anime> anime(std::string_view) const override { return refuse<korvel_parser::Anime>(); }
  Task<std::vector<korvel_parser::Source>> sources(std::string_view) const override {
    return refuse<std::vector<korvel_parser::Source>>();
  }
  std::string_view name() const noexcept override { return "bench"; }
  korvel_parser::ExtractorInfo info() const override {
    korvel_parser::ExtractorInfo info;
    info.name = "bench";
    return info;
  }

 private:
  template <class T>
  static Task<T> refuse() {
    co_return korvel_core::fail("bench: not served");
  }
  Task<std::vector<Search>> run(std::string query) const {
    std::vector<Search> out;
    out.reserve(hits_);
    // Titles repeat after 8 hits and years after 6: with query "a", i = 9 gives id "a:9", the
    // title at index 1 and year 2020 + 3 = 2023.
    for (std::size_t i = 0; i < hits_; ++i)
      out.push_back(Search{.id = fmt::format("{}:{}", query, i),
                           .title = std::string(hit_titles[i % std::size(hit_titles)]),
                           .meta = korvel_parser::Meta{.poster = "https://p/x.jpg", .description = {},
                                                       .year = 2020 + static_cast<int>(i % 6), .genres = {}}});
    co_return out;
  }
  std::size_t hits_;
};

}  // namespace

int main(int argc, char** argv) {
  // The defaults apply to arguments left out; strtoul turns text that is not a number into 0.
  std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  std::size_t hits = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;
  std::size_t titles = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;

  // Declared first so that it is destroyed last, after the state and the runtime that may still
  // send it requests.
  korvel_test::FixtureServer mirror;
  std::string items;
  for (int i = 1; i <= 25; ++i)
    items += fmt::format(R"({}{{"id":"{}","name":"Title {}","russian":"Название {}","score":7.5,"kind":"tv",)"
                         R"("status":"released","episodes":12,"episodesAired":12,"airedOn":{{"year":2020}},)"
                         R"("poster":{{"originalUrl":"/system/animes/original/{}.jpg"}}}})",
                         i == 1 ? "" : ",", i, i, i, i);
  mirror.on("POST", "/api/graphql", korvel_test::FixtureResponse::json(R"({"data":{"animes":[)" + items + "]}}"));

  korvel_parser::config::AppConfig config;
  config.extractor = "bench";
  // The 4096 spare places let entries stored while serving sit beside the prefilled details
  // instead of evicting them.
  auto cache = std::make_shared<korvel_parser::cache::Cache>(std::chrono::seconds(3600), titles + 4096);
  const std::string details =
      R"({"id":1,"name":"Ore dake Level Up na Ken","russian":"Поднятие уровня в одиночку","title":"Поднятие уровня в одиночку",)"
      R"("poster":"","poster_full":"","kind":"tv","score":8.1,"status":"released","episodes":12,"episodes_aired":12,)"
      R"("year":2024,"description":"","genres":[],"english":["Solo Leveling"],"japanese":[],"synonyms":[],)"
      R"("duration":24,"rating":null,"next_episode_at":null,"studios":[],"url":"https://shikimori.one/animes/1"})";
  // The prefilled keys share one body, so its inner id stays 1 whatever the key says. Ids 1 to
  // titles are covered, which includes the 25 listed by the mirror once titles is at least 25.
  for (std::size_t id = 1; id <= titles; ++id) cache->put_json(fmt::format("catalog::details::{}", id), details);

  auto endpoints = *korvel_parser::endpoints::current();
  endpoints.shikimori = {mirror.base_url()};
  // Installed before AppState::build, so the state is not built against the public catalogue
  // address.
  korvel_parser::endpoints::install(std::move(endpoints));
  korvel_server::state::ExtractorMap sites;
  // The same name as in config.extractor and BenchSite::name; keep the three equal.
  sites.emplace("bench", std::make_unique<BenchSite>(hits));
  auto state = korvel_server::state::AppState::build(std::move(config), cache, std::move(sites), {});
  if (!state) {
    fmt::print(stderr, "Error: {}\n", state.error().full());
    return 1;
  }
  korvel_server::http::Runtime runtime(threads);
  // Port 0 lets the system pick a free port, which is read back below before the listener is moved
  // away.
  auto listener = korvel_server::http::Listener::bind(runtime, "127.0.0.1:0");
  if (!listener) {
    fmt::print(stderr, "Error: {}\n", listener.error().full());
    return 1;
  }
  auto port = listener->port();
  korvel_server::http::spawn_serve(std::move(*listener), korvel_server::routes::build_router(*state, runtime.blocking()));

  fmt::print("{}\n", port);
  // Stdout is fully buffered when it is a pipe, so without the flush a script waiting for the port
  // would see nothing while main sits in sigwait.
  std::fflush(stdout);
  // sigwait needs its signals blocked in the calling thread. main waits here because the mirror
  // and the runtime are its locals, and returning would destroy them under the running server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
