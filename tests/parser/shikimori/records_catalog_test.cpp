// The catalogue records' JSON form, and the readers of the catalogue service's genre, studio and
// error lists.
#include "parser/shikimori/shikimori_records.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_parser;

template <class T>
T read_ok(std::string_view text) {
  auto read = json::from_json<T>(text);
  EXPECT_TRUE(read) << text << "\n  -> " << (read ? std::string() : read.error().text());
  return read ? *read : T{};
}

CatalogItem fma() {
  return CatalogItem{5114,
                     "Fullmetal Alchemist: Brotherhood",
                     "Стальной алхимик: Братство",
                     "Стальной алхимик: Братство",
                     "https://shiki.example/system/animes/original/5114.jpg",
                     "https://shiki.example/system/animes/x96/5114.jpg",
                     "tv",
                     9.1f,
                     "released",
                     64,
                     64,
                     2009};
}

constexpr const char* fma_json =
    R"({"id":5114,"name":"Fullmetal Alchemist: Brotherhood","russian":"Стальной алхимик: Братство",)"
    R"("title":"Стальной алхимик: Братство","poster":"https://shiki.example/system/animes/original/5114.jpg",)"
    R"("poster_full":"https://shiki.example/system/animes/x96/5114.jpg","kind":"tv","score":9.1,)"
    R"("status":"released","episodes":64,"episodes_aired":64,"year":2009})";

CatalogDetails fma_details() {
  return CatalogDetails{fma(),
                        "Братья \"Элрики\"\tи камень",
                        {{1, "Action", "Экшен", "genre"}, {27, "Shounen", "Сёнен", "demographic"}},
                        {"Fullmetal Alchemist: Brotherhood"},
                        {"鋼の錬金術師 FULLMETAL ALCHEMIST"},
                        {"FMA:B", "Hagane no Renkinjutsushi"},
                        24,
                        "r",
                        std::nullopt,
                        {"Bones"},
                        "https://shiki.example/animes/5114"};
}

TEST(CatalogRecordsWrite, ItemWritesEveryKeyInOrder) {
  EXPECT_EQ(json::to_json(fma()), fma_json);
  CatalogItem bare{1, "Name", "", "Name", "", "", std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt};
  EXPECT_EQ(json::to_json(bare),
            R"({"id":1,"name":"Name","russian":"","title":"Name","poster":"","poster_full":"","kind":null,)"
            R"("score":null,"status":null,"episodes":0,"episodes_aired":0,"year":null})");
  bare.year = -5;
  EXPECT_NE(json::to_json(bare).find(R"("year":-5})"), std::string::npos);
}

TEST(CatalogRecordsWrite, ScoresAreTheShortestSinglePrecisionText) {
  struct Row {
    float score;
    const char* text;
  };
  for (const Row& row : {Row{8.41f, "8.41"}, Row{0.78f, "0.78"}, Row{7.0f, "7.0"}, Row{10.0f, "10.0"},
                         Row{8.47f, "8.47"}, Row{0.9f, "0.9"}, Row{0.35f, "0.35"}}) {
    SCOPED_TRACE(row.text);
    Candidate c{"id", "t", std::nullopt, std::nullopt, row.score};
    EXPECT_EQ(json::to_json(c), std::string(R"({"id":"id","title":"t","poster":null,"year":null,"score":)") + row.text + "}");
    CatalogItem item = fma();
    item.score = row.score;
    EXPECT_NE(json::to_json(item).find(std::string("\"score\":") + row.text + ","), std::string::npos);
  }
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    CatalogItem item = fma();
    item.score = bad;
    EXPECT_NE(json::to_json(item).find(R"("score":null,)"), std::string::npos);
    EXPECT_EQ(json::to_json(Candidate{"i", "t", "p", 1, bad}), R"({"id":"i","title":"t","poster":"p","year":1,"score":null})");
  }
}

TEST(CatalogRecordsWrite, DetailsAreOneFlatObjectOfTwentyTwoKeys) {
  const std::string text = json::to_json(fma_details());
  const std::string item(fma_json);
  EXPECT_EQ(text, item.substr(0, item.size() - 1) +
                      R"(,"description":"Братья \"Элрики\"\tи камень","genres":[{"id":1,"name":"Action","russian":"Экшен",)"
                      R"("kind":"genre"},{"id":27,"name":"Shounen","russian":"Сёнен","kind":"demographic"}],)"
                      R"("english":["Fullmetal Alchemist: Brotherhood"],"japanese":["鋼の錬金術師 FULLMETAL ALCHEMIST"],)"
                      R"("synonyms":["FMA:B","Hagane no Renkinjutsushi"],"duration":24,"rating":"r",)"
                      R"("next_episode_at":null,"studios":["Bones"],"url":"https://shiki.example/animes/5114"})");
  EXPECT_EQ(text.find("summary"), std::string::npos);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 22u);
}

TEST(CatalogRecordsWrite, PageAndRelatedNestTheirItems) {
  const std::string item(fma_json);
  EXPECT_EQ(json::to_json(CatalogPage{{fma()}, 2, true}), R"({"items":[)" + item + R"(],"page":2,"has_next":true})");
  EXPECT_EQ(json::to_json(CatalogPage{{}, 1, false}), R"({"items":[],"page":1,"has_next":false})");
  EXPECT_EQ(json::to_json(std::vector<RelatedItem>{{"Other", "Другое", "manga", fma(), "https://shiki.example/mangas/25"}}),
            R"([{"relation":"Other","relation_russian":"Другое","entry_type":"manga","item":)" + item +
                R"(,"url":"https://shiki.example/mangas/25"}])");
  EXPECT_EQ(json::to_json(std::vector<Genre>{{1, "Action", "Экшен", "genre"}}),
            R"([{"id":1,"name":"Action","russian":"Экшен","kind":"genre"}])");
}

TEST(CatalogRecordsWrite, MatchResultWithoutAConfidentMatch) {
  EXPECT_EQ(json::to_json(MatchResult{"animego", std::nullopt, {}}), R"({"source":"animego","best":null,"candidates":[]})");
  const Candidate c{"fma-b", "Стальной алхимик", "https://p.example/1.jpg", 2009, 0.9f};
  EXPECT_EQ(json::to_json(MatchResult{"animego", c, {c}}),
            R"({"source":"animego","best":{"id":"fma-b","title":"Стальной алхимик","poster":"https://p.example/1.jpg",)"
            R"("year":2009,"score":0.9},"candidates":[{"id":"fma-b","title":"Стальной алхимик",)"
            R"("poster":"https://p.example/1.jpg","year":2009,"score":0.9}]})");
}

TEST(CatalogRecordsRoundTrip, EveryRecordReadsBackEqual) {
  EXPECT_EQ(read_ok<CatalogItem>(json::to_json(fma())), fma());
  EXPECT_EQ(read_ok<CatalogDetails>(json::to_json(fma_details())), fma_details());
  CatalogDetails sparse;
  sparse.summary.title = "q\"b\\t\t";
  EXPECT_EQ(read_ok<CatalogDetails>(json::to_json(sparse)), sparse);
  const CatalogPage page{{fma(), CatalogItem{}}, 3, true};
  EXPECT_EQ(read_ok<CatalogPage>(json::to_json(page)), page);
  const std::vector<Genre> genres{{1, "Action", "Экшен", "genre"}, {2, "", "", ""}};
  EXPECT_EQ(read_ok<std::vector<Genre>>(json::to_json(genres)), genres);
  const std::vector<RelatedItem> related{{"Sequel", "Продолжение", "anime", fma(), "https://shiki.example/animes/1"},
                                         {"Adaptation", "Адаптация", "manga", CatalogItem{}, "https://shiki.example/mangas/2"}};
  EXPECT_EQ(read_ok<std::vector<RelatedItem>>(json::to_json(related)), related);
  const Candidate c{"x", "y", std::nullopt, -3, 0.5f};
  const MatchResult match{"yummy_anime", c, {c, Candidate{"z", "w", "p", std::nullopt, 0.4f}}};
  EXPECT_EQ(read_ok<MatchResult>(json::to_json(match)), match);
}

TEST(CatalogRecordsRead, DetailsReadWithTheirKeysInAnyOrder) {
  const std::string shuffled =
      R"({"url":"https://shiki.example/animes/5114","studios":["Bones"],"year":2009,"next_episode_at":null,)"
      R"("rating":"r","episodes_aired":64,"duration":24,"synonyms":["FMA:B","Hagane no Renkinjutsushi"],)"
      R"("episodes":64,"japanese":["鋼の錬金術師 FULLMETAL ALCHEMIST"],"status":"released",)"
      R"("english":["Fullmetal Alchemist: Brotherhood"],"score":9.1,"genres":[[1,"Action","Экшен","genre"],)"
      R"({"kind":"demographic","russian":"Сёнен","name":"Shounen","id":27}],"kind":"tv",)"
      R"("description":"Братья \"Элрики\"\tи камень","poster_full":"https://shiki.example/system/animes/x96/5114.jpg",)"
      R"("poster":"https://shiki.example/system/animes/original/5114.jpg","unknown":{"deep":[1,[2,{"x":null}]]},)"
      R"("title":"Стальной алхимик: Братство","russian":"Стальной алхимик: Братство",)"
      R"("name":"Fullmetal Alchemist: Brotherhood","id":5114})";
  EXPECT_EQ(read_ok<CatalogDetails>(shuffled), fma_details());
}

TEST(CatalogRecordsRead, OptionalKeysMayBeMissingOrNull) {
  const std::string item_without_optionals =
      R"({"id":1,"name":"N","russian":"","title":"N","poster":"","poster_full":"","episodes":0,"episodes_aired":0})";
  const CatalogItem item = read_ok<CatalogItem>(item_without_optionals);
  EXPECT_EQ(item.kind, std::nullopt);
  EXPECT_EQ(item.score, std::nullopt);
  EXPECT_EQ(item.status, std::nullopt);
  EXPECT_EQ(item.year, std::nullopt);
  EXPECT_EQ(read_ok<CatalogItem>(R"({"score":null,)" + item_without_optionals.substr(1)), item);

  const CatalogDetails details = read_ok<CatalogDetails>(
      item_without_optionals.substr(0, item_without_optionals.size() - 1) +
      R"(,"description":"","genres":[],"english":[],"japanese":[],"synonyms":[],"studios":[],"url":"u"})");
  EXPECT_EQ(details.summary, item);
  EXPECT_EQ(details.duration, std::nullopt);
  EXPECT_EQ(details.rating, std::nullopt);
  EXPECT_EQ(details.next_episode_at, std::nullopt);

  EXPECT_EQ(read_ok<MatchResult>(R"({"source":"s","candidates":[{"id":"i","title":"t","score":1}]})"),
            (MatchResult{"s", std::nullopt, {Candidate{"i", "t", std::nullopt, std::nullopt, 1.0f}}}));
}

TEST(CatalogRecordsRead, WholeNumbersReadIntoFloatFields) {
  CatalogItem item = read_ok<CatalogItem>(std::string(fma_json).replace(std::string(fma_json).find("9.1"), 3, "7"));
  ASSERT_TRUE(item.score);
  EXPECT_EQ(*item.score, 7.0f);
  EXPECT_NE(json::to_json(item).find(R"("score":7.0,)"), std::string::npos);
  // A number read as a double and rounded to single precision.
  EXPECT_EQ(read_ok<Candidate>(R"(["i","t",null,null,0.1])").score, 0.1f);
}

CatalogItem item_with_id(std::uint64_t id) {
  CatalogItem item;
  item.id = id;
  return item;
}

TEST(CatalogRecordsRead, ArrayFormsOfEveryRecordButDetails) {
  EXPECT_EQ(read_ok<Genre>(R"([12,"Drama","Драма","genre"])"), (Genre{12, "Drama", "Драма", "genre"}));
  EXPECT_EQ(read_ok<CatalogItem>(
                R"([5114,"Fullmetal Alchemist: Brotherhood","Стальной алхимик: Братство","Стальной алхимик: Братство",)"
                R"("https://shiki.example/system/animes/original/5114.jpg","https://shiki.example/system/animes/x96/5114.jpg",)"
                R"("tv",9.1,"released",64,64,2009])"),
            fma());
  EXPECT_EQ(read_ok<CatalogPage>(R"([[],1,false])"), (CatalogPage{{}, 1, false}));
  EXPECT_EQ(read_ok<RelatedItem>(R"(["Sequel","Продолжение","anime",[1,"","","","","",null,null,null,0,0,null],"u"])"),
            (RelatedItem{"Sequel", "Продолжение", "anime", item_with_id(1), "u"}));
  EXPECT_EQ(read_ok<MatchResult>(R"(["s",null,[["i","t",null,null,0.5]]])"),
            (MatchResult{"s", std::nullopt, {Candidate{"i", "t", std::nullopt, std::nullopt, 0.5f}}}));
}

struct Refusal {
  const char* what;
  std::function<std::optional<json::ReadError>()> read;
  std::string message;
  json::ReadKind kind = json::ReadKind::data;
};

template <class T>
std::function<std::optional<json::ReadError>()> reading(std::string text) {
  return [text] {
    auto read = json::from_json<T>(text);
    return read ? std::nullopt : std::optional<json::ReadError>(read.error());
  };
}

// The details of fma() with one key changed: `key` given `value`, or taken out when value is empty.
std::string details_with(std::string_view key, std::string_view value) {
  auto doc = json::parse(json::to_json(fma_details()));
  std::string text = "{";
  bool first = true;
  for (const auto& [k, v] : *doc->as_object()) {
    if (k == key && value.empty()) continue;
    if (!first) text += ',';
    first = false;
    json::append_quoted(text, k);
    text += ':';
    if (k == key) {
      text += value;
    } else {
      json::Writer w(text);
      w.value(v);
    }
  }
  return text + "}";
}

TEST(CatalogRecordsRead, RefusesWhatTheFormDoesNotAllow) {
  const std::string item(fma_json);
  const std::string head = item.substr(0, item.size() - 1);
  const Refusal table[] = {
      {"details without genres", reading<CatalogDetails>(details_with("genres", "")), "missing field `genres`"},
      {"details without id", reading<CatalogDetails>(details_with("id", "")), "missing field `id`"},
      {"details without url", reading<CatalogDetails>(details_with("url", "")), "missing field `url`"},
      {"details with title twice", reading<CatalogDetails>(head + R"(,"title":"again"})"), "duplicate field `title`"},
      {"details with url twice", reading<CatalogDetails>(details_with("url", R"("a","url":"b")")), "duplicate field `url`"},
      {"details episodes beyond u32", reading<CatalogDetails>(details_with("episodes", "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {"details as an array", reading<CatalogDetails>(R"([1,"n"])"), "invalid type: sequence, expected struct CatalogDetails"},
      {"details as null", reading<CatalogDetails>("null"), "invalid type: null, expected struct CatalogDetails"},
      {"item with title twice", reading<CatalogItem>(head + R"(,"title":"again"})"), "duplicate field `title`"},
      {"item without episodes", reading<CatalogItem>(R"({"id":1,"name":"","russian":"","title":"","poster":"","poster_full":"","episodes_aired":0})"),
       "missing field `episodes`"},
      {"negative id", reading<Genre>(R"({"id":-1,"name":"","russian":"","kind":""})"), "invalid value: integer `-1`, expected u64"},
      {"negative episodes", reading<CatalogItem>(std::string(fma_json).replace(item.find("\"episodes\":64"), 13, "\"episodes\":-1")),
       "invalid value: integer `-1`, expected u32"},
      {"id with a fraction", reading<Genre>(R"([1.5,"","",""])"), "invalid type: floating point `1.5`, expected u64"},
      {"score as text", reading<Candidate>(R"(["i","t",null,null,"0.5"])"), R"(invalid type: string "0.5", expected f32)"},
      {"score null", reading<Candidate>(R"({"id":"i","title":"t","score":null})"), "invalid type: null, expected f32"},
      {"has_next as a number", reading<CatalogPage>(R"({"items":[],"page":1,"has_next":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {"genre array of three", reading<Genre>(R"([1,"a","b"])"), "invalid length 3, expected struct Genre with 4 elements"},
      {"genre array of five", reading<Genre>(R"([1,"a","b","c","d"])"), "trailing characters", json::ReadKind::syntax},
      {"item array of eleven", reading<CatalogItem>(R"([1,"","","","","",null,null,null,0,0])"),
       "invalid length 11, expected struct CatalogItem with 12 elements"},
      {"page array of two", reading<CatalogPage>(R"([[],1])"), "invalid length 2, expected struct CatalogPage with 3 elements"},
      {"related array of four", reading<RelatedItem>(R"(["a","b","anime",[1,"","","","","",null,null,null,0,0,null]])"),
       "invalid length 4, expected struct RelatedItem with 5 elements"},
      {"match array of two", reading<MatchResult>(R"(["s",null])"), "invalid length 2, expected struct MatchResult with 3 elements"},
      {"candidate array of four", reading<Candidate>(R"(["i","t",null,null])"),
       "invalid length 4, expected struct Candidate with 5 elements"},
      {"page as text", reading<CatalogPage>(R"("p")"), R"(invalid type: string "p", expected struct CatalogPage)"},
      {"genre as a number", reading<Genre>("3"), "invalid type: integer `3`, expected struct Genre"},
      {"related as null", reading<RelatedItem>("null"), "invalid type: null, expected struct RelatedItem"},
      {"item as a flag", reading<CatalogItem>("false"), "invalid type: boolean `false`, expected struct CatalogItem"},
      {"match as text", reading<MatchResult>(R"("m")"), R"(invalid type: string "m", expected struct MatchResult)"},
      {"candidate as a number", reading<Candidate>("0.5"), "invalid type: floating point `0.5`, expected struct Candidate"},
      {"candidates without score",
       reading<MatchResult>(R"({"source":"s","candidates":[{"id":"a","title":"b","score":1},{"id":"c","title":"d"}]})"),
       "missing field `score`"},
  };
  for (const Refusal& row : table) {
    SCOPED_TRACE(row.what);
    const auto error = row.read();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, row.message);
    EXPECT_EQ(error->kind, row.kind);
  }
}

TEST(CatalogRecordsRead, ExtraKeysOfAnyKindAreIgnored) {
  const std::string item(fma_json);
  const std::string extra = R"(,"franchise":"fma","rates":[{"a":1},[2,3]],"screens":{"x":[null,true]}})";
  EXPECT_EQ(read_ok<CatalogItem>(item.substr(0, item.size() - 1) + extra), fma());
  EXPECT_EQ(read_ok<Genre>(R"({"id":1,"name":"a","russian":"b","kind":"c","entry_type":"Anime"})"), (Genre{1, "a", "b", "c"}));
}

// ---- Readers of the catalogue service's answers ----

json::Value doc(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Value();
}

TEST(ShikimoriGenreReaders, IdsAsTheGraphqlAndRestAnswersGiveThem) {
  struct Row {
    const char* id;  // the JSON text of "id", or nullptr for no "id" key
    std::optional<std::uint64_t> graphql;
    std::optional<std::uint64_t> rest;
  };
  const Row rows[] = {
      {"12", 12, 12},
      {"18446744073709551615", 18446744073709551615u, 18446744073709551615u},
      {R"("12")", 12, std::nullopt},
      {R"("+12")", 12, std::nullopt},
      {R"("007")", 7, std::nullopt},
      {R"("")", std::nullopt, std::nullopt},
      {R"("+")", std::nullopt, std::nullopt},
      {R"("-1")", std::nullopt, std::nullopt},
      {R"("-")", std::nullopt, std::nullopt},
      {R"("12a")", std::nullopt, std::nullopt},
      {R"(" 12")", std::nullopt, std::nullopt},
      {R"("18446744073709551616")", std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"12.0", std::nullopt, std::nullopt},
      {"1e1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id ? row.id : "no id");
    const std::string text = std::string(R"({"name":"Drama","russian":"Драма","kind":"genre")") +
                             (row.id ? std::string(R"(,"id":)") + row.id : std::string()) + "}";
    const json::Value value = doc(text);
    const auto graphql = shikimori::genre_from_graphql(value);
    const auto rest = shikimori::genre_from_rest(value);
    EXPECT_EQ(graphql ? std::optional(graphql->id) : std::nullopt, row.graphql);
    EXPECT_EQ(rest ? std::optional(rest->id) : std::nullopt, row.rest);
    if (graphql) {
      EXPECT_EQ(*graphql, (Genre{graphql->id, "Drama", "Драма", "genre"}));
    }
  }
}

TEST(ShikimoriGenreReaders, TextsThatAreMissingOrNotTextsBecomeEmpty) {
  EXPECT_EQ(shikimori::genre_from_graphql(doc(R"({"id":3,"name":5,"russian":null})")), (Genre{3, "", "", ""}));
  EXPECT_EQ(shikimori::genre_from_rest(doc(R"({"id":3,"kind":["genre"]})")), (Genre{3, "", "", ""}));
  for (const char* not_object : {"[]", R"("x")", "3", "null"}) {
    SCOPED_TRACE(not_object);
    EXPECT_EQ(shikimori::genre_from_graphql(doc(not_object)), std::nullopt);
    EXPECT_EQ(shikimori::genre_from_rest(doc(not_object)), std::nullopt);
  }
}

TEST(ShikimoriGenreReaders, TheRestGenreListKeepsOnlyAnimeEntries) {
  const json::Value list = doc(
      R"([{"id":1,"name":"Action","russian":"Экшен","kind":"genre","entry_type":"Anime"},)"
      R"({"id":2,"name":"Drama","russian":"Драма","kind":"genre","entry_type":"Manga"},)"
      R"({"id":3,"name":"Comedy","entry_type":"anime"},{"id":4,"name":"Horror","entry_type":"Anime "},)"
      R"({"id":5,"name":"Mecha"},{"id":"6","name":"Music","entry_type":"Anime"},"Anime",7,)"
      R"({"id":8,"name":"Sports","russian":"Спорт","kind":"genre","entry_type":"Anime"}])");
  EXPECT_EQ(shikimori::anime_genres_from_rest(list),
            (std::vector<Genre>{{1, "Action", "Экшен", "genre"}, {8, "Sports", "Спорт", "genre"}}));
  EXPECT_TRUE(shikimori::anime_genres_from_rest(doc("{}")).empty());
}

TEST(ShikimoriListReaders, StudioNamesAndGraphqlErrors) {
  EXPECT_EQ(shikimori::studio_names(doc(R"([{"name":"Bones"},{"name":""},{"id":1},{"name":7},"MAPPA",{"name":"Sunrise"}])")),
            (std::vector<std::string>{"Bones", "Sunrise"}));
  EXPECT_TRUE(shikimori::studio_names(doc("null")).empty());
  EXPECT_EQ(shikimori::graphql_error_messages(
                doc(R"([{"message":"Field 'x' doesn't exist"},{"message":""},{"message":null},{"path":[]},"boom",)"
                    R"({"message":"second"}])")),
            (std::vector<std::string>{"Field 'x' doesn't exist", "", "second"}));
  EXPECT_TRUE(shikimori::graphql_error_messages(doc(R"({"message":"not a list"})")).empty());
}

}  // namespace
