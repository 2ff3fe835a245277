// The catalogue routes over a fixture catalogue mirror and scripted sites: answers, what is kept
// in the metadata cache and under which key, and every failure answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "parser/cache/cache.hpp"
#include "tests/server/support/catalog_support.hpp"

namespace {

using namespace korvel_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// Puts raw JSON text inside the "data" envelope of a GraphQL answer. The text is pasted in as it
// is, so a caller has to pass a complete JSON value; a stray brace makes the whole answer
// unparsable.
FixtureResponse graphql(std::string data) { return FixtureResponse::json(R"({"data":)" + data + "}"); }

// Builds a JSON array of `count` minimal titles with consecutive ids, the ids written as strings.
// The doubled braces are fmt's escape for literal ones. titles(1, 3) gives ids "1", "2", "3" with
// names t1, t2, t3, and a count of 0 gives [].
std::string titles(int from, int count) {
  std::vector<std::string> items;
  for (int i = from; i < from + count; ++i) items.push_back(fmt::format(R"({{"id":"{}","name":"t{}"}})", i, i));
  return fmt::format("[{}]", fmt::join(items, ","));
}

// Text that does not parse is recorded as a non-fatal failure and a default Value is returned. The
// test then runs on and fails at its own checks instead of dereferencing an empty result.
korvel_core::json::Value json_of(const std::string& text) {
  auto value = korvel_core::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : korvel_core::json::Value();
}

// Member order matters here: the state's initializer uses both scripts and the mirror's base URL,
// and the Api needs the finished state, so each has to be declared after what it reads. GoogleTest
// builds a new fixture for each test, so request counts and cache entries do not carry over.
struct CatalogRoutes : testing::Test {
  FixtureServer mirror;
  // The scripts are shared with the state, so a test can set `search` after the state has been
  // built and the routes still see it.
  std::shared_ptr<SiteScript> libria = std::make_shared<SiteScript>();
  std::shared_ptr<SiteScript> yummy = std::make_shared<SiteScript>();
  std::shared_ptr<AppState> state =
      scripted_state("anilibria", {{"anilibria", libria}, {"yummy_anime", yummy}}, mirror.base_url());
  Api api{state};

  // The tests' measure of caching: a count that stays the same across a request means the answer
  // did not come from the mirror.
  std::size_t graphql_calls() const { return mirror.count("/api/graphql"); }
  // Answers any method and path with 404. The failure table of MatchRoute calls details() after
  // this, and relies on that later POST rule being the one that answers.
  void catalogue_down() {
    mirror.on("*", "/*", FixtureResponse::with_status(404, "{}"));
  }
  // Reads the cache directly instead of through a route, so checking a key adds no request to the
  // counts.
  bool cached(const std::string& key) const { return state->cache->get_json(key).has_value(); }
};

TEST_F(CatalogRoutes, ListAnswersOnePageAndTheSameQueryInAnyKeyOrderFromTheCache) {
  // Three titles are served for a limit of 2. The route asks for one more than the page holds
  // (limit 3 below), and the extra title is dropped from the items and turns has_next true.
  mirror.on("POST", "/api/graphql", graphql(R"({"animes":)" + titles(1, 3) + "}"));
  // %20naruto%20 decodes to " naruto ". The search sent to the mirror is trimmed to "naruto", and
  // the unknown parameter is ignored rather than rejected.
  auto first = api.get("/api/catalog?limit=2&q=%20naruto%20&page=1&unknown=x");
  ASSERT_EQ(first.status, 200) << first.body;
  auto page = json_of(first.body);
  EXPECT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["page"], korvel_core::json::Value(1));
  EXPECT_EQ(page["has_next"], korvel_core::json::Value(true));
  ASSERT_EQ(graphql_calls(), 1u);
  auto variables = json_of(mirror.requests()[0].body)["variables"];
  EXPECT_EQ(variables["search"], korvel_core::json::Value("naruto"));
  EXPECT_EQ(variables["limit"], korvel_core::json::Value(3));

  // The parameters come in another order and `unknown` is gone, yet this has to hit the same
  // entry: the key is built from the parsed fields, not from the raw query string.
  auto again = api.get("/api/catalog?page=1&q=%20naruto%20&limit=2");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(graphql_calls(), 1u) << "the second request is the cache's";
  // The key spells out all eight fields in a fixed order, with null for an absent one. It holds q
  // untrimmed, so " naruto " and "naruto" are separate entries although both search for the same
  // word. Changing field order or null handling changes the keys.
  EXPECT_TRUE(cached(R"(catalog::list::{"q":" naruto ","status":null,"kind":null,"order":null,"season":null,"genre":null,"page":1,"limit":2})"));

  // An explicit first page and no page at all are two entries.
  EXPECT_EQ(api.get("/api/catalog?q=%20naruto%20&limit=2").status, 200);
  EXPECT_EQ(graphql_calls(), 2u);
}

TEST_F(CatalogRoutes, ListWithoutQueryIsKeyedOnEightNulls) {
  // An empty list is a success like any other: it is answered with 200 and stored. The answer
  // shows page 1 as the default, while the key below keeps page as null because the default is not
  // written back into the query.
  mirror.on("POST", "/api/graphql", graphql(R"({"animes":[]})"));
  auto answer = api.get("/api/catalog");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"items":[],"page":1,"has_next":false})");
  EXPECT_TRUE(cached(R"(catalog::list::{"q":null,"status":null,"kind":null,"order":null,"season":null,"genre":null,"page":null,"limit":null})"));
}

TEST_F(CatalogRoutes, ABadQueryIsRejectedBeforeAnythingIsAsked) {
  // One case for each way a number can fail: a sign, no digits, a value out of range, and a
  // repeated field. 4294967296 is 2^32, one above the largest 32-bit unsigned value. The texts are
  // matched as substrings, so wording around them may change.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/catalog?page=-1", "invalid digit found in string"},
      {"/api/catalog?limit=", "cannot parse integer from empty string"},
      {"/api/catalog?page=4294967296", "number too large to fit in target type"},
      {"/api/catalog?page=1&page=2", "duplicate field `page`"},
  };
  for (const auto& [target, text] : cases) {
    auto answer = api.get(target);
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_THAT(answer.body, HasSubstr(text)) << target;
  }
  // The status alone would not show the order of steps; the zero count does, as the query has to
  // be parsed before the mirror is contacted.
  EXPECT_EQ(mirror.requests().size(), 0u);
}

TEST_F(CatalogRoutes, EachCatalogueFailureIs502WithTheClientsErrorAndIsNotCached) {
  catalogue_down();
  const std::pair<const char*, const char*> cases[] = {
      {"/api/catalog?q=x", "catalog list failed"},
      {"/api/catalog/genres", "catalog genres failed"},
      {"/api/catalog/5", "catalog details failed"},
      {"/api/catalog/5/related", "catalog related failed"},
  };
  for (const auto& [target, error] : cases) {
    // The second attempt is the one that tests the cache. Had the first failure been stored, the
    // repeat would be answered without a new request and the count would stay at `before`.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::size_t before = mirror.requests().size();
      auto answer = api.get(target);
      EXPECT_EQ(answer.status, 502) << target;
      auto body = json_of(answer.body);
      EXPECT_EQ(body["error"], korvel_core::json::Value(error));
      EXPECT_EQ(body["status"], korvel_core::json::Value(502));
      // A missing or non-string detail becomes "", which fails the prefix match instead of
      // dereferencing an empty optional.
      EXPECT_THAT(body["detail"].as_string().value_or(""), StartsWith("shikimori ")) << answer.body;
      // Greater-than rather than an exact number, so the test does not fix how many requests one
      // failing call makes.
      EXPECT_GT(mirror.requests().size(), before) << target << ": asked again, nothing was cached";
    }
  }
  // Checks the whole cache rather than the four keys, so a failure stored under an unexpected key
  // would show up too.
  EXPECT_EQ(state->cache->len(), 0u);
}

TEST_F(CatalogRoutes, GenresDetailsAndRelatedAreAnsweredAndCachedUnderTheirKeys) {
  // The three routes share one GraphQL endpoint, so the handler tells them apart by the query
  // text. Details is the fallthrough: if the wording of the genres or related query changes, those
  // requests receive the details record and their checks fail.
  mirror.on("POST", "/api/graphql", [](const FixtureRequest& request) {
    auto body = json_of(request.body);
    std::string query(body["query"].as_string().value_or(""));
    if (query.find("genres(entryType") != std::string::npos)
      return graphql(R"({"genres":[{"id":2,"name":"Drama","russian":"Драма","kind":"genre"},
                                   {"id":1,"name":"Action","russian":"Боевик","kind":"genre"}]})");
    if (query.find("related {") != std::string::npos)
      return graphql(R"({"animes":[{"related":[{"relationKind":"sequel","relationText":"Продолжение",
                         "anime":{"id":"6","name":"Next","url":"/animes/6"},"manga":null}]}]})");
    return graphql(R"({"animes":[{"id":"5","name":"Five","russian":"Пять","url":"/animes/5-five","duration":24,
                      "genres":[{"id":"1","name":"Action","russian":"Боевик","kind":"genre"}],
                      "studios":[{"id":1,"name":"Studio"},{"id":2,"name":""}]}]})");
  });

  auto genres = api.get("/api/catalog/genres");
  ASSERT_EQ(genres.status, 200) << genres.body;
  // The mirror lists Drama (2) before Action (1) and the answer has Action first, so the route
  // sorts. Sorting by id and by name both give this order with the two genres used here.
  EXPECT_EQ(genres.body, R"([{"id":1,"name":"Action","russian":"Боевик","kind":"genre"},)"
                         R"({"id":2,"name":"Drama","russian":"Драма","kind":"genre"}])");

  auto details = api.get("/api/catalog/5");
  ASSERT_EQ(details.status, 200) << details.body;
  auto record = json_of(details.body);
  // The Russian name wins over "Five" as the title.
  EXPECT_EQ(record["title"], korvel_core::json::Value("Пять"));
  // The mirror gives a relative address, and the route puts the configured base URL in front of
  // it.
  EXPECT_EQ(record["url"], korvel_core::json::Value(mirror.base_url() + "/animes/5-five"));
  // Two studios were sent; the one with an empty name is dropped.
  EXPECT_EQ(record["studios"].size(), 1u);
  EXPECT_EQ(record["duration"], korvel_core::json::Value(24));

  auto related = api.get("/api/catalog/5/related");
  ASSERT_EQ(related.status, 200) << related.body;
  auto items = json_of(related.body);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["relation"], korvel_core::json::Value("sequel"));
  // The entry type follows from which member is filled: here `anime` holds an object and `manga`
  // is null.
  EXPECT_EQ(items[0]["entry_type"], korvel_core::json::Value("anime"));

  // One request for each of the three routes. The repeats below must leave the count at 3, which
  // also shows that details and related for the same id do not share an entry.
  EXPECT_EQ(graphql_calls(), 3u);
  for (const char* target : {"/api/catalog/genres", "/api/catalog/5", "/api/catalog/5/related"})
    EXPECT_EQ(api.get(target).status, 200);
  EXPECT_EQ(graphql_calls(), 3u) << "all three from the cache";
  for (const char* key : {"catalog::genres", "catalog::details::5", "catalog::related::5"})
    EXPECT_TRUE(cached(key)) << key;
}

TEST_F(CatalogRoutes, ATitleIdThatIsNoNumberIsRejected) {
  // Letters, a sign and trailing characters after a digit are all refused, on the details, related
  // and match routes alike. "1x" shows that the whole path segment has to be a number, not just
  // its start.
  for (const char* target : {"/api/catalog/abc", "/api/catalog/-1/related", "/api/catalog/1x/match"}) {
    auto answer = api.get(target);
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_THAT(answer.body, HasSubstr("to a `u64`")) << answer.body;
  }
  EXPECT_EQ(mirror.requests().size(), 0u);
}

// ---- the match ----

struct MatchRoute : CatalogRoutes {
  // Serves one title object as the only element of the list. The rule does not look at the query,
  // so it suits tests where the details are all that is asked of the catalogue.
  void details(std::string title_json) {
    mirror.on("POST", "/api/graphql", graphql(R"({"animes":[)" + title_json + "]}"));
  }
  // The first English title repeats the main name and there is a synonym as well, so this one
  // record covers both the removal of duplicates and the choice of names to search.
  void jujutsu() {
    details(R"({"id":"40748","name":"Jujutsu Kaisen","russian":"Магическая битва","airedOn":{"year":2020},
                "english":["Jujutsu Kaisen","JJK"],"synonyms":["Sorcery Fight"]})");
  }
  std::vector<std::string> searched(const SiteScript& script) const { return script.calls(); }
};

TEST_F(MatchRoute, SearchesTheNamesSideBySideScoresRanksAndCaches) {
  jujutsu();
  // Id "10" is returned by two searches under different titles, and "JJK" gets an empty list, so
  // the test covers merging by id and a search that succeeds without hits.
  libria->search = [](const std::string& q) -> Result<std::vector<Search>> {
    if (q == "Магическая битва")
      return std::vector<Search>{hit("9", "Магическая битва", 2020, "https://p/9.jpg"), hit("10", "Магическая битва 2", 2023),
                                 hit("11", "Совсем другое аниме")};
    if (q == "Jujutsu Kaisen") return std::vector<Search>{hit("10", "Jujutsu Kaisen", 2023), hit("12", "Jujutsu Kaisen 0", 2021)};
    return std::vector<Search>{};
  };
  auto answer = api.get("/api/catalog/40748/match");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Compared without order because the searches run side by side. The record has five names, but
  // "Jujutsu Kaisen" occurs twice and is searched once, and the synonym is not searched, which
  // leaves three calls.
  EXPECT_THAT(searched(*libria), UnorderedElementsAre("search Магическая битва", "search Jujutsu Kaisen", "search JJK"));

  auto result = json_of(answer.body);
  EXPECT_EQ(result["source"], korvel_core::json::Value("anilibria"));
  ASSERT_TRUE(result["best"].is_object()) << answer.body;
  EXPECT_EQ(result["best"]["id"], korvel_core::json::Value("9"));
  // Hit "9" has exactly the Russian title and the same year, 2020, which gives the full score.
  EXPECT_EQ(result["best"]["score"].as_f64(), 1.0);
  EXPECT_EQ(result["best"]["poster"], korvel_core::json::Value("https://p/9.jpg"));
  std::vector<std::string> ids;
  for (const auto& c : *result["candidates"].as_array()) ids.push_back(std::string(*c["id"].as_string()));
  // "10" keeps its first hit (the Russian title with a different number); "11" scores too low.
  EXPECT_THAT(ids, ElementsAre("9", "12", "10"));
  // `best` repeats the first candidate in full, so a field added to one has to appear in the
  // other.
  EXPECT_EQ(result["candidates"][0], result["best"]);
  EXPECT_THAT(events_of(*state, "catalog.match"), ElementsAre("Магическая битва on anilibria: Магическая битва (1.00)"));

  // Answered from the cache, with nothing asked.
  auto again = api.get("/api/catalog/40748/match");
  EXPECT_EQ(again.body, answer.body);
  // Still three searches and one catalogue request, the same as after the first answer.
  EXPECT_EQ(searched(*libria).size(), 3u);
  EXPECT_EQ(graphql_calls(), 1u);
  EXPECT_TRUE(cached("catalog::match::anilibria::40748"));
}

TEST_F(MatchRoute, TheSourceQueryPicksTheSiteAndTheKey) {
  jujutsu();
  yummy->search = [](const std::string&) -> Result<std::vector<Search>> {
    // All three searches return the same hit, so the calls to the site have to be counted from its
    // script and not from the candidates.
    return std::vector<Search>{hit("y1", "Jujutsu Kaisen", 2020)};
  };
  auto answer = api.get("/api/catalog/40748/match?source=yummy_anime&other=1");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json_of(answer.body)["source"], korvel_core::json::Value("yummy_anime"));
  EXPECT_TRUE(libria->calls().empty());
  EXPECT_EQ(yummy->calls().size(), 3u);
  EXPECT_TRUE(cached("catalog::match::yummy_anime::40748"));
  // The source is part of the match key. Without it, a result for one site would be served for
  // another.
  EXPECT_FALSE(cached("catalog::match::anilibria::40748"));
  EXPECT_TRUE(cached("catalog::details::40748")) << "the details are shared with the details route";
}

TEST_F(MatchRoute, AnUnknownSourceIs400UnlessTheCacheHoldsItsResult) {
  // The catalogue has no rule set here, so the 400 has to come before the details are fetched; the
  // zero request count below confirms it.
  auto answer = api.get("/api/catalog/1/match?source=nope");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, R"({"error":"unknown source `nope`","status":400})");
  EXPECT_EQ(mirror.requests().size(), 0u);

  // Plants a result for a source that does not exist. The 200 that follows shows that the cache is
  // consulted before the source name is checked; swapping those two steps would turn it into a
  // 400.
  state->cache->put_json("catalog::match::nope::1", R"({"source":"nope","best":null,"candidates":[]})");
  auto cached_answer = api.get("/api/catalog/1/match?source=nope");
  EXPECT_EQ(cached_answer.status, 200);
  EXPECT_EQ(cached_answer.body, R"({"source":"nope","best":null,"candidates":[]})");
}

TEST_F(MatchRoute, FailuresAre502RecordedAndNeverCached) {
  struct Case {
    const char* what;
    int id;
    std::string title;  // the details' title object; empty: the catalogue is down
    std::function<Result<std::vector<Search>>(const std::string&)> search;
    std::string body;   // the exact answer, or a prefix of it when it ends with '*'
  };
  // Puts the query into the error text, so the answer reveals which of the failed searches was
  // reported.
  auto failing = [](const std::string& q) -> Result<std::vector<Search>> {
    return std::unexpected(korvel_core::Error("anilibria: down for " + q));
  };
  // Each case has its own id because the cache is not cleared between them, and details stored for
  // one case must not serve the next. In the second case the names are Имя, Name and Eng, so the
  // reported error is that of the last name. In the third the only name is blank, which leaves no
  // query at all.
  const Case cases[] = {
      {"catalogue down", 1, "", failing,
       R"({"detail":"shikimori details: shikimori unreachable*)"},
      {"every search fails: the last one's text", 2, R"({"id":"2","name":"Name","russian":"Имя","english":["Eng"]})", failing,
       R"({"detail":"anilibria: down for Eng","error":"catalog match on anilibria failed","status":502})"},
      {"no name to search", 3, R"({"id":"3","name":" "})", failing,
       R"({"detail":"no queries","error":"catalog match on anilibria failed","status":502})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests and events are emptied for each case, so the event counts below belong to this case
    // alone.
    mirror.clear_requests();
    state->debug.clear();
    if (c.title.empty()) catalogue_down();
    else details(c.title);
    libria->search = c.search;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto answer = api.get(fmt::format("/api/catalog/{}/match", c.id));
      EXPECT_EQ(answer.status, 502);
      // The '*' is a marker of the table and is cut off before comparing; the rest of the body has
      // to be the start of the answer.
      if (c.body.ends_with('*')) EXPECT_THAT(answer.body, StartsWith(c.body.substr(0, c.body.size() - 1)));
      else EXPECT_EQ(answer.body, c.body);
    }
    // One error event for each of the two attempts, so the repeat really ran again instead of
    // being answered from a stored result.
    EXPECT_EQ(events_of(*state, "catalog.error").size(), 2u);
    EXPECT_TRUE(events_of(*state, "catalog.match").empty());
    EXPECT_FALSE(cached(fmt::format("catalog::match::anilibria::{}", c.id)));
  }
}

TEST_F(MatchRoute, OneSearchThatSucceedsIsEnoughAndNoHitIsNoMatch) {
  details(R"({"id":"2","name":"Name","russian":"Имя","english":["Eng"]})");
  libria->search = [](const std::string& q) -> Result<std::vector<Search>> {
    // The one search that works returns an unrelated title. Its score is too low to be a
    // candidate, so the answer is an empty match with 200, and the two failed searches do not turn
    // it into a 502.
    if (q == "Name") return std::vector<Search>{hit("1", "Совсем не то")};
    return std::unexpected(korvel_core::Error("anilibria: down"));
  };
  auto answer = api.get("/api/catalog/2/match");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"source":"anilibria","best":null,"candidates":[]})");
  EXPECT_THAT(events_of(*state, "catalog.match"), ElementsAre("Имя on anilibria: no confident match"));
}

}  // namespace
