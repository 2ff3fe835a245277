// The catalogue reads against fixture mirrors: what GraphQL and REST are asked, how answers become
// pages, details, genres and related titles, and the fallback from one to the other.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "tests/parser/shikimori/shikimori_mirrors.hpp"

namespace {

namespace json = korvel_core::json;
namespace shikimori = korvel_parser::shikimori;
using korvel_parser::CatalogItem;
using korvel_parser::Genre;
using korvel_parser::http_client::block_on;
using namespace korvel_test_shikimori;

// EXPECT_TRUE is used because the fatal ASSERT_TRUE returns without a value and so does not
// compile in a function that returns one. Text that does not parse is recorded as a failure and
// the caller goes on with an empty value.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// A JSON array of count titles with consecutive ids, the name repeating the id: titles(1, 2) is
// [{"id":1,"name":"t1"},{"id":2,"name":"t2"}], and a count of 0 gives []. The doubled braces are
// fmt's escape for single ones.
std::string titles(std::size_t from, std::size_t count) {
  std::vector<std::string> items;
  for (std::size_t i = from; i < from + count; ++i) items.push_back(fmt::format(R"({{"id":{},"name":"t{}"}})", i, i));
  return fmt::format("[{}]", fmt::join(items, ","));
}

// googletest builds a new fixture for each test, so neither answers nor the remembered mirror pass
// from one test to the next. mirrors must be declared before client, whose initialiser uses it;
// members are destroyed in reverse, so the client goes first.
struct Catalogue : testing::Test {
  Mirrors mirrors;
  std::unique_ptr<korvel_parser::ShikimoriClient> client = mirrors.client();
  LogLines log;

  // GraphQL unusable on every mirror, so that REST is asked.
  void graphql_down() { mirrors.answer_all("POST", "/api/graphql", status(404)); }

  // The first GraphQL request mirror 0 received.
  json::Value graphql_request() {
    // Looks at mirror 0 alone, so it suits tests in which the client starts there. After
    // mirrors.clear() it finds the request of the current case, which is why loops clear before
    // each one.
    for (const auto& r : mirrors.requests(0))
      if (r.path == "/api/graphql") return parse(r.body);
    // Not fatal, for the same reason as in parse: the caller receives an empty value and its own
    // comparisons go on to fail.
    ADD_FAILURE() << "no GraphQL request";
    return {};
  }
  // The GETs are the REST calls, since GraphQL is asked by POST; an empty result therefore means
  // that no fallback took place. Targets come grouped by mirror index, not by time, and include
  // the query string.
  std::vector<std::string> rest_targets() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < Mirrors::count; ++i)
      for (const auto& r : mirrors.requests(i))
        if (r.method == "GET") out.push_back(r.target);
    return out;
  }
  std::vector<std::string> warnings() { return log.of("WARN", "korvel_parser::shikimori"); }
  // The error text that results from graphql_down(): one record per mirror, joined by "; ". The
  // order 0 to 4 matches the order of asking only while the client still starts at mirror 0.
  std::string graphql_404s() {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < Mirrors::count; ++i) records.push_back(mirrors.base(i) + ": status 404 Not Found");
    return fmt::format("shikimori unreachable ({})", fmt::join(records, "; "));
  }
};

TEST_F(Catalogue, ListFallsBackToRestWithAWarning) {
  graphql_down();
  // Three titles are fewer than a full page, so has_next must be false below.
  mirrors.answer(0, "GET", "/api/animes", reply(titles(1, 3)));
  auto page = block_on(shikimori::list(*client, {}));
  ASSERT_TRUE(page) << page.error().full();
  EXPECT_EQ(page->page, 1u);
  EXPECT_FALSE(page->has_next);
  ASSERT_EQ(page->items.size(), 3u);
  EXPECT_EQ(page->items[2].id, 3u);

  // The mirror records a request even when it answers 404, so what GraphQL was asked can still be
  // checked after the fallback.
  auto request = graphql_request();
  EXPECT_EQ(request["query"], json::Value(shikimori::list_document));
  EXPECT_EQ(request["variables"], parse(R"({"page":1,"limit":25,"order":"popularity"})"));
  EXPECT_EQ(rest_targets(), (std::vector<std::string>{"/api/animes?limit=25&page=1&censored=true&order=popularity"}));
  // One warning for the whole operation, with the five mirrors' failures inside it, rather than a
  // warning for each mirror.
  EXPECT_EQ(warnings(), (std::vector<std::string>{"korvel_parser::shikimori: shikimori list graphql failed: " +
                                                  graphql_404s() + ", falling back to REST"}));
}

TEST_F(Catalogue, ListFiltersReachTheServiceAsVariablesOrEncodedValues) {
  struct Case {
    // The size sent is one more than the page holds, so that the extra title shows whether more
    // follow: unset asks for 25 to fill a page of 24, and 50 asks for 51. Out-of-range values are
    // clamped: 200 also asks for 51, 0 asks for 2, and page 0 becomes page 1.
    shikimori::ListQuery query;
    // Search and order arrive trimmed, and blank values are left out. A blank order counts as
    // unset and becomes popularity, as long as there is no search; a non-blank order that is not
    // accepted, such as "Ranked" with its capital, is dropped without a replacement. Both sides
    // are parsed before comparison, so spacing in this text is irrelevant.
    std::string variables;  // sent to GraphQL
    // REST gets the values untrimmed, only percent-encoded, and drops just the empty ones: kind "
    // " is sent as %20%20%20, kind "" is not sent. The default order applies only when order is
    // unset, so order "" sends no order at all. This is compared as text, so the sequence of
    // parameters matters, with order last.
    std::string rest;       // the REST target after "/api/animes?"
  } cases[] = {
      {{}, R"({"page":1,"limit":25,"order":"popularity"})", "limit=25&page=1&censored=true&order=popularity"},
      {{.page = 0, .limit = 0}, R"({"page":1,"limit":2,"order":"popularity"})",
       "limit=2&page=1&censored=true&order=popularity"},
      {{.page = 3, .limit = 200}, R"({"page":3,"limit":51,"order":"popularity"})",
       "limit=51&page=3&censored=true&order=popularity"},
      {{.limit = 50}, R"({"page":1,"limit":51,"order":"popularity"})", "limit=51&page=1&censored=true&order=popularity"},
      // A search is sent without the default order to GraphQL, but with it to REST, untrimmed.
      {{.q = "  word  "}, R"({"page":1,"limit":25,"search":"word"})",
       "limit=25&page=1&censored=true&search=%20%20word%20%20&order=popularity"},
      {{.q = "naruto", .order = "ranked"}, R"({"page":1,"limit":25,"search":"naruto","order":"ranked"})",
       "limit=25&page=1&censored=true&search=naruto&order=ranked"},
      // An order GraphQL does not take is left out there, and sent to REST as it is.
      {{.order = "rating"}, R"({"page":1,"limit":25})", "limit=25&page=1&censored=true&order=rating"},
      {{.order = " id_desc "}, R"({"page":1,"limit":25,"order":"id_desc"})",
       "limit=25&page=1&censored=true&order=%20id_desc%20"},
      {{.order = "Ranked"}, R"({"page":1,"limit":25})", "limit=25&page=1&censored=true&order=Ranked"},
      // Empty and blank values.
      {{.kind = "   "}, R"({"page":1,"limit":25,"order":"popularity"})",
       "limit=25&page=1&censored=true&kind=%20%20%20&order=popularity"},
      {{.q = "", .kind = ""}, R"({"page":1,"limit":25,"order":"popularity"})",
       "limit=25&page=1&censored=true&order=popularity"},
      {{.order = ""}, R"({"page":1,"limit":25,"order":"popularity"})", "limit=25&page=1&censored=true"},
      {{.q = " ", .order = " "}, R"({"page":1,"limit":25,"order":"popularity"})",
       "limit=25&page=1&censored=true&search=%20&order=%20"},
      {{.q = "наруто", .status = "ongoing", .kind = "tv", .order = "aired_on", .season = "2024", .genre = "1,2"},
       R"({"page":1,"limit":25,"search":"наруто","status":"ongoing","kind":"tv","order":"aired_on","season":"2024",)"
       R"("genre":"1,2"})",
       "limit=25&page=1&censored=true&search=%D0%BD%D0%B0%D1%80%D1%83%D1%82%D0%BE&status=ongoing&kind=tv&"
       "season=2024&genre=1,2&order=aired_on"},
      // Text that would change the query if it were pasted in.
      {{.q = R"(x") { id } #)", .genre = "1&censored=false"},
       R"({"page":1,"limit":25,"search":"x\") { id } #","genre":"1&censored=false"})",
       "limit=25&page=1&censored=true&search=x%22%29%20%7B%20id%20%7D%20%23&genre=1%26censored%3Dfalse&order=popularity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    // Drops the requests and answers of the previous case; without it graphql_request() would keep
    // returning the first case's request.
    mirrors.clear();
    graphql_down();
    // An empty list is a valid REST answer, so the fallback succeeds on mirror 0 and leaves
    // exactly one target to compare.
    mirrors.answer(0, "GET", "/api/animes", reply("[]"));
    ASSERT_TRUE(block_on(shikimori::list(*client, c.query)));
    auto request = graphql_request();
    // The document is the same constant for every filter. Values travel only as variables, so a
    // search such as x") { id } # stays a string and cannot alter the query.
    EXPECT_EQ(request["query"], json::Value(shikimori::list_document));
    EXPECT_EQ(request["variables"], parse(c.variables));
    EXPECT_EQ(rest_targets(), (std::vector<std::string>{"/api/animes?" + c.rest}));
  }
}

TEST_F(Catalogue, ListPagesKeepUsableTitlesAndKnowWhetherMoreFollow) {
  struct Case {
    // In the third case substr(1) removes the opening bracket so that the two arrays join into one
    // of 26 elements, 24 of them titles. Counting raw elements would report a further page there;
    // counting titles does not.
    std::string animes;
    std::optional<std::uint32_t> limit;
    std::size_t items;
    // True only when the usable titles outnumber the page size: 25 against the default 24, or 3
    // against a limit of 2. The surplus title is cut from the page, while exactly 24 leave nothing
    // to follow.
    bool has_next;
  } cases[] = {
      {titles(1, 25), std::nullopt, 24, true},
      {titles(1, 24), std::nullopt, 24, false},
      // Elements that are no titles count for neither.
      {R"([{"name":"no id"},null,)" + titles(1, 24).substr(1), std::nullopt, 24, false},
      {titles(1, 3), 2, 2, true},
      {"[]", 5, 0, false},
  };
  for (const auto& c : cases) {
    // The lists run to 25 titles, so only their start goes into the failure trace.
    SCOPED_TRACE(c.animes.substr(0, 40));
    mirrors.clear();
    mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":{"animes":)" + c.animes + "}}"));
    // Page 2 is asked for because the answer holds no page number: page->page has to come from the
    // query.
    auto page = block_on(shikimori::list(*client, {.page = 2, .limit = c.limit}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.size(), c.items);
    EXPECT_EQ(page->has_next, c.has_next);
    EXPECT_EQ(page->page, 2u);
    // front() on an empty vector is undefined, and the last case has no titles.
    if (!page->items.empty()) {
      EXPECT_EQ(page->items.front().id, 1u);
    }
    // Even the empty list of the last case counts as an answer and does not lead to REST.
    EXPECT_TRUE(rest_targets().empty());
  }
  // Checked once after the loop, as log lives as long as the fixture and covers all the cases
  // above.
  EXPECT_TRUE(warnings().empty());

  // The same on the REST side; anything but a list there is an empty page.
  mirrors.clear();
  graphql_down();
  mirrors.answer(0, "GET", "/api/animes", reply(titles(1, 25)));
  auto page = block_on(shikimori::list(*client, {}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 24u);
  EXPECT_TRUE(page->has_next);
  // There is no clear() here: the new answer replaces the earlier one for the same path, while the
  // GraphQL 404s stay in force.
  mirrors.answer(0, "GET", "/api/animes", reply(R"({"animes":[]})"));
  page = block_on(shikimori::list(*client, {}));
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (korvel_parser::CatalogPage{{}, 1, false}));
}

TEST_F(Catalogue, GraphqlAnswersOfTheWrongShapeFallBack) {
  struct Case {
    std::string name;
    std::string operation;  // what the fallback needs
    // Wrapped in a "data" member below. An empty animes list means that the title is unknown,
    // whereas null or an absent member means that the answer is malformed; the two give different
    // warnings.
    std::string data;       // the GraphQL "data"
    // These messages hold no list of mirrors, unlike the one for unreachable mirrors: the request
    // itself succeeded and only its content was unusable.
    std::string warning;
  } cases[] = {
      {"list without animes", "list", R"({"animes":null})",
       "shikimori list graphql failed: missing animes array, falling back to REST"},
      {"details without animes", "details", R"({"anime":[]})",
       "shikimori details 5 graphql failed: missing animes array, falling back to REST"},
      {"unknown title", "details", R"({"animes":[]})",
       "shikimori details 5 graphql failed: title 5 not found, falling back to REST"},
      {"title without id", "details", R"({"animes":[{"name":"x"}]})",
       "shikimori details 5 graphql failed: shikimori: bad title payload, falling back to REST"},
      {"related of an unknown title", "related", R"({"animes":[]})",
       "shikimori related 5 graphql failed: title 5 not found, falling back to REST"},
      {"related without list", "related", R"({"animes":[{"related":null}]})",
       "shikimori related 5 graphql failed: missing related array, falling back to REST"},
      {"genres without list", "genres", R"({"genres":{}})",
       "shikimori genres graphql failed: missing genres, falling back to REST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrors.clear();
    // A capture for each case, so that exactly one warning can be expected without those of
    // earlier cases mixed in.
    LogLines lines;
    mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":)" + c.data + "}"));
    // A list satisfies the REST side of list, related and genres. Details needs an object, so its
    // path gets an answer of its own on the next line.
    mirrors.answer(0, "GET", "/api/*", reply("[]"));
    mirrors.answer(0, "GET", "/api/animes/5", reply(R"({"id":5,"name":"From REST"})"));
    // Starts false, so a case whose operation matches none of the branches fails instead of
    // passing unnoticed.
    bool ok = false;
    if (c.operation == "list") ok = block_on(shikimori::list(*client, {})).has_value();
    if (c.operation == "details") {
      auto details = block_on(shikimori::details(*client, 5));
      // The GraphQL data never holds this name, so it proves that the result came from REST.
      ok = details && details->summary.name == "From REST";
    }
    if (c.operation == "related") ok = block_on(shikimori::related(*client, 5)).has_value();
    if (c.operation == "genres") ok = block_on(shikimori::genres(*client)).has_value();
    EXPECT_TRUE(ok);
    EXPECT_EQ(lines.of("WARN", "korvel_parser::shikimori"),
              (std::vector<std::string>{"korvel_parser::shikimori: " + c.warning}));
    EXPECT_EQ(rest_targets().size(), 1u);
  }
}

TEST_F(Catalogue, Details) {
  mirrors.answer(0, "POST", "/api/graphql",
                 reply(R"({"data":{"animes":[{"id":"5114","name":"FMA","url":"/animes/5114","duration":24,
                     "description":"[b]Alchemy[/b]","genres":[{"id":"1","name":"Action","russian":"Экшен"}]},
                     {"id":"1"}]}})"));
  // The answer holds two titles and the first is taken. Its id is text in GraphQL and is read as a
  // number, the markup is stripped from the description, and a genre without a kind gets an empty
  // one.
  auto details = block_on(shikimori::details(*client, 5114));
  ASSERT_TRUE(details) << details.error().full();
  EXPECT_EQ(details->summary.id, 5114u);
  EXPECT_EQ(details->description, "Alchemy");
  EXPECT_EQ(details->duration, 24u);
  EXPECT_EQ(details->url, mirrors.base(0) + "/animes/5114");
  EXPECT_EQ(details->genres, (std::vector<Genre>{{1, "Action", "Экшен", ""}}));
  auto request = graphql_request();
  EXPECT_EQ(request["query"], json::Value(shikimori::details_document));
  // The numeric id is sent as a string.
  EXPECT_EQ(request["variables"], parse(R"({"id":"5114"})"));
  EXPECT_TRUE(rest_targets().empty());

  // REST reads its own dialect; its page address is on the mirror that answered.
  mirrors.clear();
  graphql_down();
  // Only mirror 3 has an answer, so its base address in the url and the poster shows that relative
  // addresses follow the mirror that replied, not the first one asked.
  mirrors.answer(3, "GET", "/api/animes/7", reply(R"({"id":7,"name":"Seven","url":"/animes/7-seven",
      "next_episode_at":"2030-01-01","genres":[{"id":2,"name":"Comedy","russian":"Комедия","kind":"genre"}],
      "image":{"preview":"/p.jpg","original":"/o.jpg"}})"));
  details = block_on(shikimori::details(*client, 7));
  ASSERT_TRUE(details) << details.error().full();
  EXPECT_EQ(details->url, mirrors.base(3) + "/animes/7-seven");
  // The preview picture is chosen over the original when both are present.
  EXPECT_EQ(details->summary.poster, mirrors.base(3) + "/p.jpg");
  EXPECT_EQ(details->next_episode_at, std::optional<std::string>("2030-01-01"));
  EXPECT_EQ(details->genres, (std::vector<Genre>{{2, "Comedy", "Комедия", "genre"}}));
  // The mirror that answered is remembered for later requests.
  EXPECT_EQ(client->mirror(), 3u);
}

TEST_F(Catalogue, DetailsFailures) {
  graphql_down();
  // A list where REST should give an object: the request succeeds but the payload is refused, and
  // that error is passed on without added context.
  mirrors.answer(0, "GET", "/api/animes/7", reply(R"([{"id":7}])"));
  auto details = block_on(shikimori::details(*client, 7));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().full(), "shikimori: bad title payload");

  // Both interfaces fail on every mirror.
  mirrors.clear();
  graphql_down();
  mirrors.answer_all("GET", "/api/animes/7", status(404));
  details = block_on(shikimori::details(*client, 7));
  ASSERT_FALSE(details);
  // When no mirror answers, the outer message names the operation and the cause lists the mirrors.
  // GraphQL's own failures are not part of this error.
  EXPECT_EQ(details.error().message(), "shikimori details");
  // REST records differ from GraphQL's: each names the method and the full address. {0} inserts
  // the mirror's base twice.
  std::vector<std::string> records;
  for (std::size_t i = 0; i < Mirrors::count; ++i)
    records.push_back(fmt::format("{0}: GET {0}/api/animes/7: HTTP 404 Not Found", mirrors.base(i)));
  // Fatal, because the next line dereferences the cause.
  ASSERT_NE(details.error().cause(), nullptr);
  EXPECT_EQ(details.error().cause()->message(), fmt::format("shikimori unreachable ({})", fmt::join(records, "; ")));
  // One GET per mirror: a 404 is not retried on the same mirror.
  EXPECT_EQ(rest_targets().size(), 5u);
}

TEST_F(Catalogue, GenresSortedByRussianNameFromEitherInterface) {
  mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":{"genres":[
      {"id":1,"name":"Action","russian":"Экшен","kind":"genre"},
      {"id":"2","name":"Drama","russian":"Драма","kind":"genre"},
      {"id":3,"name":"Drama 2","russian":"Драма","kind":"theme"},
      {"id":4,"name":"Adult","russian":"Драматургия","kind":"genre"},
      {"id":"x","name":"Broken"},
      {"id":5,"name":"Latin","russian":"Zeta","kind":"genre"}]}})"));
  auto genres = block_on(shikimori::genres(*client));
  ASSERT_TRUE(genres);
  std::vector<std::uint64_t> ids;
  for (const auto& g : *genres) ids.push_back(g.id);
  // Zeta comes first because Latin letters sort before Cyrillic ones, and Драма precedes
  // Драматургия as its prefix. Titles 2 and 3 share a Russian name and come out in that order. The
  // text id "2" is accepted, while "x" is no number and its genre is dropped.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 2, 3, 4, 1}));
  // The whole body is compared, so variables must be present as null. to_json quotes and escapes
  // the document so that it can stand inside the expected JSON.
  EXPECT_EQ(graphql_request(), parse(fmt::format(R"({{"query":{},"variables":null}})",
                                                 json::to_json(json::Value(shikimori::genres_document)))));

  mirrors.clear();
  graphql_down();
  mirrors.answer(0, "GET", "/api/genres", reply(R"([
      {"id":11,"name":"Romance","russian":"Романтика","entry_type":"Anime"},
      {"id":12,"name":"Drama","russian":"Драма","entry_type":"Manga"},
      {"id":13,"name":"Drama","russian":"Драма","entry_type":"anime"},
      {"id":14,"name":"Drama","russian":"Драма","entry_type":"Anime"},
      {"id":15,"name":"Drama","russian":"Драма"},
      {"id":"16","name":"Text id","russian":"А","entry_type":"Anime"},
      {"id":17,"name":"Drama 2","russian":"Драма","entry_type":"Anime"}])"));
  genres = block_on(shikimori::genres(*client));
  ASSERT_TRUE(genres);
  ids.clear();
  for (const auto& g : *genres) ids.push_back(g.id);
  // REST keeps only entries whose entry_type is exactly "Anime": 12 is for manga, 13 has a small
  // letter and 15 has no type. Genre 16 goes too, since a text id is refused here although
  // GraphQL's is accepted.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{14, 17, 11}));

  // An object instead of a list gives no genres and no error, unlike related titles, where REST
  // reports the wrong shape.
  mirrors.answer(0, "GET", "/api/genres", reply(R"({"genres":[]})"));
  genres = block_on(shikimori::genres(*client));
  ASSERT_TRUE(genres);
  EXPECT_TRUE(genres->empty());
}

TEST_F(Catalogue, RelatedTitles) {
  mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":{"animes":[{"related":[
      {"relationKind":"sequel","relationText":"Продолжение","anime":{"id":2,"name":"Two","url":"/animes/2"},"manga":null},
      {"relationKind":"adaptation","relationText":"","anime":null,"manga":{"id":3,"name":"Three"}},
      {"relationKind":"other","anime":null,"manga":null}]}]}})"));
  auto related = block_on(shikimori::related(*client, 1));
  ASSERT_TRUE(related);
  // The third relation has neither an anime nor a manga to point to and is skipped.
  ASSERT_EQ(related->size(), 2u);
  EXPECT_EQ((*related)[0].url, mirrors.base(0) + "/animes/2");
  EXPECT_EQ((*related)[1].entry_type, "manga");
  // An empty relationText is replaced by relationKind, so the entry still has a label.
  EXPECT_EQ((*related)[1].relation_russian, "adaptation");
  EXPECT_EQ(graphql_request()["variables"], parse(R"({"id":"1"})"));

  // An empty list is an answer: no fallback.
  mirrors.clear();
  mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":{"animes":[{"related":[]}]}})"));
  related = block_on(shikimori::related(*client, 1));
  ASSERT_TRUE(related);
  EXPECT_TRUE(related->empty());
  EXPECT_TRUE(rest_targets().empty());

  mirrors.clear();
  graphql_down();
  // The Russian text is null here, so the expected "Предыстория" has to be derived from the
  // English "Prequel".
  mirrors.answer(0, "GET", "/api/animes/1/related",
                 reply(R"([{"relation":"Prequel","relation_russian":null,"anime":{"id":9,"name":"Nine"}}])"));
  related = block_on(shikimori::related(*client, 1));
  ASSERT_TRUE(related);
  ASSERT_EQ(related->size(), 1u);
  EXPECT_EQ((*related)[0].relation_russian, "Предыстория");

  // GraphQL is still down, so this object reaches the caller as an error: there is no further
  // interface to fall back to.
  mirrors.answer(0, "GET", "/api/animes/1/related", reply(R"({"related":[]})"));
  related = block_on(shikimori::related(*client, 1));
  ASSERT_FALSE(related);
  EXPECT_EQ(related.error().full(), "shikimori related: expected array");
}

TEST(ShikimoriUrlEncode, KeepsOnlyUnreservedCharactersAndTheComma) {
  // Encoding works on UTF-8 bytes: the Cyrillic а is two bytes and becomes %D0%B0. The case with a
  // zero byte passes its length explicitly, because a plain literal would end at that byte.
  struct Case {
    std::string value, encoded;
  } cases[] = {
      {"1,2,3", "1,2,3"},
      {"a b", "a%20b"},
      {"a&b=c", "a%26b%3Dc"},
      {"а", "%D0%B0"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/?#%", "%2B%2F%3F%23%25"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shikimori::url_encode(c.value), c.encoded) << c.value;

  // The path already has a query, so the parameter is joined with &. An unset value and an empty
  // one both add nothing. Only the value is encoded: the brackets in the key c[] stay as they are.
  std::string path = "/p?x=1";
  shikimori::push_query_param(path, "a", std::nullopt);
  shikimori::push_query_param(path, "b", std::string());
  shikimori::push_query_param(path, "c[]", std::string("v w"));
  EXPECT_EQ(path, "/p?x=1&c[]=v%20w");
}

}  // namespace
