// The road from a catalogue title to playable videos, against the real binary: the catalogue
// service and the AniLibria site are fixture servers named in endpoints.toml of a fresh
// configuration folder.
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/app/process_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

using korvel_core::json::Value;
using testing::ElementsAre;
using testing::HasSubstr;

// A parse failure is recorded with EXPECT and yields a default Value, because ASSERT cannot be
// used in a function that returns a value. The test goes on, so a broken body shows up both here
// and in the comparison that follows.
Value json_of(const std::string& text) {
  auto value = korvel_core::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

std::string fixture_file(std::string_view name) {
  return slurp(std::filesystem::path(source_dir()) / "tests/parser/fixtures/anilibria" / name);
}

// `data` goes into the envelope as it stands, so it must already be valid JSON text.
FixtureResponse graphql(std::string data) { return FixtureResponse::json(R"({"data":)" + data + "}"); }

// One catalogue title and its neighbours, over GraphQL only; anything else is unknown (404).
FixtureResponse catalogue_answer(const FixtureRequest& request) {
  Value body = json_of(request.body);
  // A query without an `id` variable gives an empty string here, which the id check below answers
  // with 404 unless one of the two list queries matched first.
  std::string query(body["query"].as_string().value_or(""));
  std::string id(body["variables"]["id"].as_string().value_or(""));
  // The two list queries are recognised before the id is looked at. By id or by English name
  // Action would come first; by Russian name Фэнтези does, which is the order the genres test
  // expects.
  if (query.find("genres(entryType") != std::string::npos)
    return graphql(R"({"genres":[{"id":2,"name":"Fantasy","russian":"Фэнтези","kind":"genre"},
                                 {"id":1,"name":"Action","russian":"Экшен","kind":"genre"}]})");
  // Three titles come back whatever limit the query carries. With `limit=2` the test therefore
  // sees two items and `has_next` true.
  if (query.find("animes(page:") != std::string::npos)
    return graphql(R"({"animes":[{"id":"52299","name":"Ore dake Level Up na Ken","russian":"Поднятие уровня в одиночку"},
                                 {"id":"2","name":"Two"},{"id":"3","name":"Three"}]})");
  if (id != "52299") return FixtureResponse::with_status(404, "{}");
  // The related and the details queries both carry the id 52299, so only the query text tells them
  // apart. Whatever is left after this check gets the details answer.
  if (query.find("related {") != std::string::npos)
    return graphql(R"({"animes":[{"related":[{"relationKind":"sequel","relationText":"Продолжение",
                       "anime":{"id":"58567","name":"Ore dake Level Up na Ken Season 2","url":"/animes/58567"}}]}]})");
  return graphql(R"({"animes":[{"id":"52299","name":"Ore dake Level Up na Ken","russian":"Поднятие уровня в одиночку",
                    "english":["Solo Leveling"],"airedOn":{"year":2024},"url":"/animes/52299","episodes":12,
                    "genres":[{"id":"1","name":"Action","russian":"Экшен","kind":"genre"}]}]})");
}

// GoogleTest builds a new fixture object for each test, so request counts start from zero and the
// configuration folder is fresh. Each test starts its own Korvel after SetUp, as a local variable,
// so the process object is gone before the two servers are destroyed.
struct CatalogProcess : testing::Test {
  FixtureServer catalogue;
  FixtureServer site;
  std::string home = make_temp_dir("korvel-home-");

  void SetUp() override {
    catalogue.on("POST", "/api/graphql", catalogue_answer);
    // The narrower check has to come first, since `f[search]=fail` also contains `f[search]=`. A
    // search for `fail` gets 404, another search gets search.json, and a request without a search
    // gets ongoing.json.
    site.on("GET", "/api/v1/anime/catalog/releases", [](const FixtureRequest& request) {
      if (request.query.find("f[search]=fail") != std::string::npos) return FixtureResponse::with_status(404, "{}");
      return FixtureResponse::json(
          fixture_file(request.query.find("f[search]=") != std::string::npos ? "search.json" : "ongoing.json"));
    });
    site.on("GET", "/api/v1/anime/releases/9000", FixtureResponse::json(fixture_file("release.json")));

    // An ofstream does not create missing folders, so this one must exist before endpoints.toml,
    // or a test's config.toml, is written into it.
    std::filesystem::create_directories(std::filesystem::path(home) / "korvel");
    std::string mirror = catalogue.base_url();
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // test starts the process that reads the file. All five `shikimori` entries name the same
    // server, so whichever is used, the request is counted in `catalogue`.
    std::ofstream(std::filesystem::path(home) / "korvel/endpoints.toml")
        << fmt::format("shikimori = [\"{0}\", \"{0}\", \"{0}\", \"{0}\", \"{0}\"]\nanilibria = \"{1}\"\n", mirror,
                       site.base_url());
  }
};

TEST_F(CatalogProcess, FromACatalogueTitleToRegisteredVideos) {
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // The search, ongoing, title and episode requests below name no source, so the site has to be
  // chosen first.
  ASSERT_EQ(korvel.post_json("/api/settings/source", R"({"source":"anilibria"})").status, 200);

  // The catalogue.
  auto page = korvel.get("/api/catalog?limit=2");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(json_of(page.body)["items"].size(), 2u);
  EXPECT_EQ(json_of(page.body)["has_next"], Value(true));
  EXPECT_EQ(korvel.get("/api/catalog?limit=2").body, page.body);
  // This count has to be taken before the genres, details and related requests, which post to the
  // same path.
  EXPECT_EQ(catalogue.count("/api/graphql"), 1u) << "the same page again comes from the cache";

  auto genres = korvel.get("/api/catalog/genres");
  ASSERT_EQ(genres.status, 200) << genres.body;
  EXPECT_THAT(genres.body, HasSubstr(R"("russian":"Фэнтези")"));
  EXPECT_LT(genres.body.find("Фэнтези"), genres.body.find("Экшен")) << "sorted by the Russian name";

  auto details = korvel.get("/api/catalog/52299");
  ASSERT_EQ(details.status, 200) << details.body;
  // The fixture gives the relative `/animes/52299`; the answer carries it joined to the address of
  // the catalogue server.
  EXPECT_EQ(json_of(details.body)["url"], Value(catalogue.base_url() + "/animes/52299"));

  auto related = korvel.get("/api/catalog/52299/related");
  ASSERT_EQ(related.status, 200) << related.body;
  EXPECT_EQ(json_of(related.body)[0]["relation_russian"], Value("Продолжение"));

  // The match on the current site.
  auto match = korvel.get("/api/catalog/52299/match");
  ASSERT_EQ(match.status, 200) << match.body;
  Value result = json_of(match.body);
  EXPECT_EQ(result["source"], Value("anilibria"));
  ASSERT_TRUE(result["best"].is_object()) << match.body;
  EXPECT_EQ(result["best"]["id"], Value("9000"));
  EXPECT_EQ(result["best"]["title"], Value("Поднятие уровня в одиночку"));
  // The catalogue fixture says 2024, so 2023 shows that the year of a match is the site's own and
  // not copied from the catalogue title.
  EXPECT_EQ(result["best"]["year"], Value(2023));
  EXPECT_LE(result["candidates"].size(), 8u);

  // The site's title, its episodes and the videos of one episode.
  auto search = korvel.get("/api/search?q=Solo%20Leveling");
  ASSERT_EQ(search.status, 200) << search.body;
  EXPECT_EQ(json_of(search.body)[0]["id"], Value("9000"));
  auto ongoing = korvel.get("/api/ongoing");
  ASSERT_EQ(ongoing.status, 200) << ongoing.body;
  EXPECT_EQ(json_of(ongoing.body)[0]["id"], Value("9100"));

  auto anime = korvel.get("/api/anime/9000");
  ASSERT_EQ(anime.status, 200) << anime.body;
  EXPECT_EQ(json_of(anime.body)["title"], Value("Поднятие уровня в одиночку"));
  auto episodes = korvel.get("/api/anime/9000/episodes");
  ASSERT_EQ(episodes.status, 200) << episodes.body;
  // Both sides are parsed first, so the episodes are compared as values and not by their text.
  EXPECT_EQ(json_of(episodes.body), json_of(anime.body)["episodes"]);
  EXPECT_THAT(episodes.body, HasSubstr(R"({"id":"9000:1","title":"Я привык к этому","num":1,"sources":[]})"));

  auto sources = korvel.get("/api/episode/9000:1/sources");
  ASSERT_EQ(sources.status, 200) << sources.body;
  // The whole text is compared, so key order and numbering count too: ids 0, 1 and 2 go to 1080,
  // 720 and 480. The site's address is put in at run time because it belongs to this run's fixture
  // server.
  EXPECT_EQ(sources.body,
            R"({"sources":[{"id":"9000:1:0","title":"Aniliberty","url":")" + site.base_url() +
                R"(/api/v1","videos":[{"id":0,"quality":1080,"type":"hls","subs":[]},)"
                R"({"id":1,"quality":720,"type":"hls","subs":[]},{"id":2,"quality":480,"type":"hls","subs":[]}]}],"failed":0})");
  // Episode 2's addresses are relative: nothing playable, counted as failed.
  EXPECT_EQ(korvel.get("/api/episode/9000:2/sources").body, R"({"sources":[],"failed":1})");
  auto health = json_of(korvel.get("/api/health").body);
  // Three videos came from episode 1 and none from episode 2, so both source requests must be made
  // before this check.
  EXPECT_EQ(health["videos_len"], Value(3));

  auto events = korvel.get("/api/debug/events");
  EXPECT_THAT(events.body, HasSubstr("Поднятие уровня в одиночку on anilibria: Поднятие уровня в одиночку (1.00)"));
  // The sources answer above gives a video only by id, quality and type; its upstream address is
  // checked here, in the debug events.
  EXPECT_THAT(events.body, HasSubstr("#0 1080p Hls https://cache.libria.fun/videos/9000/1/1080/index.m3u8"));
}

TEST_F(CatalogProcess, ErrorAnswers) {
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_EQ(korvel.post_json("/api/settings/source", R"({"source":"anilibria"})").status, 200);

  auto unknown = korvel.get("/api/catalog/52299/match?source=nope");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"error":"unknown source `nope`","status":400})");

  // The catalogue fixture answers 404 for an id other than 52299. The program reports that as 502,
  // for the details and for the match that depends on them.
  auto details = korvel.get("/api/catalog/777");
  EXPECT_EQ(details.status, 502);
  EXPECT_THAT(details.body, HasSubstr(R"("error":"catalog details failed","status":502})"));
  auto match = korvel.get("/api/catalog/777/match");
  EXPECT_EQ(match.status, 502);
  EXPECT_THAT(match.body, HasSubstr(R"("error":"catalog details failed")"));

  auto search = korvel.get("/api/search?q=fail");
  EXPECT_EQ(search.status, 502);
  EXPECT_THAT(search.body, HasSubstr(R"("error":"search failed","status":502})"));

  // 404 is a title id here, not a status: SetUp registers only release 9000.
  auto anime = korvel.get("/api/anime/404");
  EXPECT_EQ(anime.status, 502);
  EXPECT_THAT(anime.body, HasSubstr(R"("error":"anime lookup failed","status":502})"));

  // Release 9000 exists, so it is the episode number that fails. The detail holds no address of a
  // fixture server, which lets the whole body be compared.
  auto episode = korvel.get("/api/episode/9000:99/sources");
  EXPECT_EQ(episode.status, 502);
  EXPECT_EQ(episode.body, R"({"detail":"anilibria: episode 99 not found","error":"episode lookup failed","status":502})");
}

TEST_F(CatalogProcess, AConfiguredSiteWithoutExtractorIs503) {
  // Written before the process starts, and no source is posted afterwards, so `nonesuch` stays the
  // configured site.
  std::ofstream(std::filesystem::path(home) / "korvel/config.toml") << "extractor = \"nonesuch\"\n";
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  for (const char* target : {"/api/search?q=x", "/api/ongoing", "/api/anime/1", "/api/anime/1/episodes",
                             "/api/episode/1/sources"}) {
    auto answer = korvel.get(target);
    EXPECT_EQ(answer.status, 503) << target;
    EXPECT_EQ(answer.body, R"({"error":"no active extractor `nonesuch`","status":503})");
  }
  // The match names a site of its own: the configured one is unknown.
  auto match = korvel.get("/api/catalog/52299/match");
  EXPECT_EQ(match.status, 400);
  EXPECT_EQ(match.body, R"({"error":"unknown source `nonesuch`","status":400})");
}

TEST_F(CatalogProcess, AnAnswerPutInTheCacheReachesTheSnapshotFile) {
  const auto snapshot = std::filesystem::path(home) / "korvel/meta-cache.json";
  {
    // The short period lets a snapshot appear well within the wait below. The inner block ends
    // this process before a second one starts on the same folder.
    Korvel korvel({.env = {{"KORVEL_SNAPSHOT_PERIOD_MS", "50"}}, .config_home = home});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    ASSERT_EQ(korvel.get("/api/catalog/genres").status, 200);
    std::string text;
    // Waits up to 100 × 50 ms, about 5 seconds, for the key and not just for the file, since an
    // early snapshot may be saved before the genres are in it. Running out of time is reported by
    // the expectations after the loop.
    for (int i = 0; i < 100 && text.find("catalog::genres") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (std::filesystem::exists(snapshot)) text = slurp(snapshot);
    }
    EXPECT_THAT(text, HasSubstr(R"("k":"catalog::genres")"));
    EXPECT_THAT(text, HasSubstr("Фэнтези"));
    // The line is logged after the file is in place, so it may still be on its way.
    for (int i = 0; i < 100 && korvel.out().find("meta cache snapshot saved") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(korvel.out(), HasSubstr("meta cache snapshot saved"));
    EXPECT_EQ(korvel.terminate(), 0);
  }

  // The next start serves the genres from the restored cache: the catalogue is not asked.
  const auto asked = catalogue.count("/api/graphql");
  Korvel again({.config_home = home});
  ASSERT_TRUE(again.serving()) << again.err();
  auto genres = again.get("/api/catalog/genres");
  EXPECT_EQ(genres.status, 200);
  EXPECT_THAT(genres.body, HasSubstr("Фэнтези"));
  // `asked` was read before the second start, so an equal count means that neither the start nor
  // the genres request reached the catalogue.
  EXPECT_EQ(catalogue.count("/api/graphql"), asked);
  EXPECT_EQ(again.terminate(), 0);
}

}  // namespace
}  // namespace korvel_test
