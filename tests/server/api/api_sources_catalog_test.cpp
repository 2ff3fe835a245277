// The episode-sources answer, the search query and the catalogue query with its cache key.
#include <gtest/gtest.h>

#include "core/json/request.hpp"
#include "core/json/write.hpp"
#include "server/api/catalog.hpp"
#include "server/api/sources.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_server::api;
using korvel_parser::StreamKind;

// Covers the episode-sources answer and the two query-string readers, for search and for the
// catalogue. The sources are written from nested views and compared as exact text. The query tests
// pass a whole request target to read_query and check either the record or a 400 with its full
// message. The catalogue query is then turned into a cache key, so what the reader keeps apart,
// such as a missing and an empty value, also decides which requests share a cache entry.
TEST(ApiEpisodeSources, ViewsCarryIdsAndPositionsInDeclarationOrder) {
  const EpisodeSources answer{
      {SourceView{"s1",
                  "AniDub",
                  "https://kodik.example/seria/1",
                  {VideoView{12, 1080, StreamKind::Hls, {{0, "Русские", "ru"}, {1, "Надписи", ""}}},
                   VideoView{13, 720, StreamKind::Mpd, {}}}},
       SourceView{"s3", "Sibnet", "https://video.sibnet.example/x", {VideoView{14, 480, StreamKind::Direct, {}}}}},
      2};
  // Keys follow the declaration order here, so type comes before subs and failed comes last; they
  // are not sorted. An empty language or subtitle list is still written.
  EXPECT_EQ(json::to_json(answer),
            R"({"sources":[{"id":"s1","title":"AniDub","url":"https://kodik.example/seria/1","videos":[)"
            R"({"id":12,"quality":1080,"type":"hls","subs":[{"index":0,"label":"Русские","lang":"ru"},)"
            R"({"index":1,"label":"Надписи","lang":""}]},{"id":13,"quality":720,"type":"mpd","subs":[]}]},)"
            R"({"id":"s3","title":"Sibnet","url":"https://video.sibnet.example/x","videos":[)"
            R"({"id":14,"quality":480,"type":"direct","subs":[]}]}],"failed":2})");
  EXPECT_EQ(json::to_json(EpisodeSources{{}, 3}), R"({"sources":[],"failed":3})");
  // Unlike a Source, a view writes its video list even when it is empty.
  EXPECT_EQ(json::to_json(SourceView{"i", "t", "u", {}}), R"({"id":"i","title":"t","url":"u","videos":[]})");
}

// An unset reads means the target must be refused. The rejection is compared in full, since no
// position follows it.
struct QueryCase {
  const char* target;
  std::optional<SearchQuery> reads;
  std::string rejection;
};

TEST(ApiSearchQuery, TheSearchTextFromTheQueryString) {
  // A plus sign and %21 decode to a space and "!", so a+b%21 reads as "a b!". Unknown keys,
  // including Q in upper case, are ignored, but a repeated q is refused.
  const QueryCase cases[] = {
      {"/api/search", SearchQuery{}, {}},
      {"/api/search?", SearchQuery{}, {}},
      {"/api/search?page=2", SearchQuery{}, {}},
      {"/api/search?q=a+b%21&x", SearchQuery{"a b!"}, {}},
      {"/api/search?q=", SearchQuery{""}, {}},
      {"/api/search?q=%D0%BD%D0%B0%D1%80%D1%83%D1%82%D0%BE&Q=x", SearchQuery{"наруто"}, {}},
      {"/api/search?q=1&q=2", std::nullopt, "Failed to deserialize query string: duplicate field `q`"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.target);
    auto read = json::read_query<SearchQuery>(c.target);
    if (c.reads) {
      // Ends the test on a failed read, since the next line dereferences the result.
      ASSERT_TRUE(read) << read.error().body;
      EXPECT_EQ(*read, *c.reads);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().status, 400u);
      EXPECT_EQ(read.error().body, c.rejection);
    }
  }
}

TEST(ApiCatalogQuery, ValuesAsSentAndTheirRefusals) {
  struct Case {
    const char* target;
    std::optional<CatalogQuery> reads;
    std::string rejection;
  };
  // By position: q, status, kind, order, season, genre, page, limit. Two rows give this record
  // with different key order and escaping, and with the page written as 007.
  CatalogQuery all{"наруто", "ongoing", "tv", "ranked", "2024", "1,2", 7, 50};
  // An empty q is a present value, not a missing one, and the spaces around kind are kept.
  CatalogQuery empty_q_spaced_kind;
  empty_q_spaced_kind.q = "";
  empty_q_spaced_kind.kind = " tv ";
  CatalogQuery page_3;
  page_3.page = 3;
  // Both ends of the u32 range are accepted as sent; page 0 is not raised to 1.
  CatalogQuery edges;
  edges.page = 0;
  edges.limit = 4294967295u;
  // Decoding comes before number parsing: %2B3 becomes "+3" and reads as 3, while +3 becomes " 3"
  // and fails on the space. A lone sign, a minus, an empty value and 4294967296 are refused too.
  const Case cases[] = {
      {"/api/catalog", CatalogQuery{}, {}},
      {"/api/catalog?q=%D0%BD%D0%B0%D1%80%D1%83%D1%82%D0%BE&status=ongoing&kind=tv&order=ranked&season=2024&genre=1%2C2"
       "&page=7&limit=50",
       all, {}},
      {"/api/catalog?limit=50&genre=1,2&season=2024&order=ranked&kind=tv&status=ongoing&page=007&q=наруто", all, {}},
      {"/api/catalog?q=&kind=+tv+", empty_q_spaced_kind, {}},
      {"/api/catalog?page=%2B3", page_3, {}},
      {"/api/catalog?page=0&limit=4294967295", edges, {}},
      {"/api/catalog?Page=3&sort=x", CatalogQuery{}, {}},
      {"/api/catalog?page=+3", std::nullopt, "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?page=-1", std::nullopt, "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?page=%2B", std::nullopt, "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?limit=4294967296", std::nullopt,
       "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"/api/catalog?page=", std::nullopt, "Failed to deserialize query string: page: cannot parse integer from empty string"},
      {"/api/catalog?page=1&q=x&page=2", std::nullopt, "Failed to deserialize query string: duplicate field `page`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto read = json::read_query<CatalogQuery>(c.target);
    if (c.reads) {
      ASSERT_TRUE(read) << read.error().body;
      EXPECT_EQ(*read, *c.reads);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().status, 400u);
      EXPECT_EQ(read.error().body, c.rejection);
    }
  }
}

// A failed read is recorded without stopping the test, and the empty string returned then avoids
// dereferencing a result that holds no query.
std::string key_of(std::string_view target) {
  auto read = json::read_query<CatalogQuery>(target);
  EXPECT_TRUE(read) << target;
  return read ? catalog_cache_key(*read) : std::string();
}

// The key is a fixed prefix plus the query as JSON in declaration order, with null for each
// missing field.
TEST(ApiCatalogQuery, CacheKeyIsTheQueryAsReadInCompactJson) {
  EXPECT_EQ(key_of("/api/catalog"),
            R"(catalog::list::{"q":null,"status":null,"kind":null,"order":null,"season":null,"genre":null,"page":null,"limit":null})");
  // %22a%5Cb%22 decodes to a quoted a\b, whose quotes and backslash are then escaped again for the
  // JSON in the key.
  EXPECT_EQ(key_of("/api/catalog?q=%22a%5Cb%22&page=2&limit=24"),
            R"(catalog::list::{"q":"\"a\\b\"","status":null,"kind":null,"order":null,"season":null,"genre":null,"page":2,"limit":24})");
  // The same fields in another order, or with keys that are no field, share an entry...
  EXPECT_EQ(key_of("/api/catalog?kind=tv&page=2"), key_of("/api/catalog?page=2&foo=1&kind=tv"));
  // ...while an empty value is not a missing key, and an explicit first page is not the default one.
  EXPECT_NE(key_of("/api/catalog?q="), key_of("/api/catalog"));
  // One key holds "page":1 and the other "page":null, so the two requests are cached separately.
  EXPECT_NE(key_of("/api/catalog?page=1"), key_of("/api/catalog"));
  // Leading spaces are not trimmed, so " tv" and "tv" get different keys.
  EXPECT_NE(key_of("/api/catalog?q=%20tv"), key_of("/api/catalog?q=tv"));
}

}  // namespace
