// Reading titles, details and related titles from both dialects of the catalogue's answers, the
// description cleanup and the relation labels.
#include "parser/shikimori/shikimori_parse.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "parser/shikimori/shikimori.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_parser;
using namespace korvel_parser::shikimori;

// Feeds small JSON texts to the catalogue readers and compares what comes back with expected
// values, mostly through tables in which one row is one input. A row's text goes through the
// helper below, which records a failure and hands on a default value when the text is not JSON,
// and then to a reader together with the fixture's client. The client's remembered mirror is the
// one piece of state the readers depend on, since relative addresses are joined to it. Checks
// print the row's input on failure, so a broken row can be found without counting.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// A client that is never asked anything: these readers only use its mirrors.
struct Parsing : testing::Test {
  // The two hosts differ so that a joined address shows which mirror was used, and only the second
  // ends in a slash so that its removal can be seen. Until a test calls remember, addresses go to
  // the first. GoogleTest builds a new fixture for each test, so a remembered mirror does not leak
  // into the next one.
  ShikimoriClient client{*HttpClient::with_defaults(), {"https://one.example", "https://two.example/"}};

  std::optional<CatalogItem> item(std::string_view text) { return parse_catalog_item(client, parse(text)); }
};

// An id may be a JSON integer or decimal text with one optional plus sign, up to
// 18446744073709551615. One more than that is refused in both forms instead of wrapping to 0.
// Spaces, fractions, exponents and minus signs are refused as well.
TEST_F(Parsing, ItemIdIsAWholeNumberOrDecimalText) {
  struct Case {
    std::string id;  // the JSON of the member
    // Empty means that the whole item is refused, because an item cannot exist without an id.
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"5114", 5114},
      {R"("5114")", 5114},
      {R"("+42")", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", std::nullopt},
      {"18446744073709551616", std::nullopt},  // beyond 64 bits: a float
      {R"("-3")", std::nullopt},
      {"-3", std::nullopt},
      {R"("1.5")", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("++1")", std::nullopt},
      {R"(" 7")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    // The id is pasted in as raw JSON, so the quotes inside a case decide whether the reader sees
    // text or a number.
    auto read = item(R"({"name":"x","id":)" + c.id + "}");
    // A refused item and its missing id are folded into one optional, so that good and bad rows
    // share a single comparison.
    EXPECT_EQ(read ? std::optional(read->id) : std::nullopt, c.expected) << c.id;
  }
  EXPECT_FALSE(item(R"({"name":"no id"})"));
  // An array is not unwrapped, even when its only element would be a valid item.
  EXPECT_FALSE(item(R"([{"id":1}])"));
  EXPECT_FALSE(item("null"));
}

// The title is the Russian name when that is a non-empty text, otherwise the plain name. The last
// row shows that names of the wrong type become empty texts while the item itself is still read.
TEST_F(Parsing, ItemTitleFallsBackToTheName) {
  struct Case {
    std::string members;
    std::string russian, title;
  } cases[] = {
      {R"("name":"Mushishi","russian":"Мастер муси")", "Мастер муси", "Мастер муси"},
      {R"("name":"Mushishi")", "", "Mushishi"},
      {R"("name":"Mushishi","russian":"")", "", "Mushishi"},
      {R"("name":"Mushishi","russian":null)", "", "Mushishi"},
      {R"("name":7,"russian":8)", "", ""},
  };
  for (const auto& c : cases) {
    auto read = item(R"({"id":1,)" + c.members + "}");
    // A fatal check, because the lines after it dereference the result. A refused item therefore
    // ends the test and leaves the later rows unrun.
    ASSERT_TRUE(read) << c.members;
    EXPECT_EQ(read->russian, c.russian) << c.members;
    EXPECT_EQ(read->title, c.title) << c.members;
  }
}

// An integer in "airedOn" wins; a null, text or fractional year there falls through to "aired_on",
// of which only the first four bytes are read. So "+201-04" is cut to "+201" and gives 201, while
// "20" is too short. The Cyrillic letter takes two bytes in UTF-8, so in the row starting with 201
// the cut would split it, but after 2011 it lies beyond the cut. For the wrapped number,
// 4294969315 - 4294967296 = 2019.
TEST_F(Parsing, ItemYearFromEitherDialect) {
  struct Case {
    std::string members;
    std::optional<std::int32_t> year;
  } cases[] = {
      {R"("airedOn":{"year":2019,"date":"2019-04-06"},"aired_on":"1990-01-01")", 2019},
      {R"("airedOn":{"year":null},"aired_on":"2007-10-03")", 2007},
      {R"("airedOn":{"year":"2019"},"aired_on":"2007-10-03")", 2007},
      {R"("airedOn":{"year":2019.0})", std::nullopt},
      {R"("airedOn":{"year":-44})", -44},
      {R"("airedOn":{"year":4294969315})", 2019},  // the low 32 bits
      {R"("airedOn":{"year":9223372036854775808})", std::nullopt},
      {R"("airedOn":null,"aired_on":"2011")", 2011},
      {R"("aired_on":"2011-04-06")", 2011},
      {R"("aired_on":"+201-04")", 201},
      {R"("aired_on":"-201")", -201},
      {R"("aired_on":"20")", std::nullopt},
      {R"("aired_on":"20a1-01-01")", std::nullopt},
      {R"("aired_on":"++11")", std::nullopt},
      {R"("aired_on":"201Ж")", std::nullopt},   // the fourth character is not whole
      {R"("aired_on":"2011Ж")", 2011},
      {R"("aired_on":2011)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The comma is added only when there are members, since the empty row would otherwise produce
    // invalid JSON.
    auto read = item(R"({"id":1)" + (c.members.empty() ? "" : "," + c.members) + "}");
    ASSERT_TRUE(read) << c.members;
    EXPECT_EQ(read->year, c.year) << c.members;
  }
}

// Numbers and numeric texts are both accepted, but the text must be a number to its last
// character, so a trailing space refuses it. The limit is tested at single precision: 1e39 is an
// ordinary double but exceeds the largest float, about 3.4e38, and so gives no score.
TEST_F(Parsing, ItemScoreOnlyAboveZeroAndFinite) {
  struct Case {
    std::string score;
    std::optional<float> expected;
  } cases[] = {
      {R"("8.75")", 8.75f},
      {R"("+7.5")", 7.5f},
      {R"(".5")", 0.5f},
      {"7", 7.0f},
      {"9.1", 9.1f},
      {R"("0")", std::nullopt},
      {R"("0.0")", std::nullopt},
      {"0", std::nullopt},
      {"-1.5", std::nullopt},
      {R"("-2")", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("7.5 ")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("nan")", std::nullopt},
      {R"("1e39")", std::nullopt},  // beyond single precision
      {"1e39", std::nullopt},
      {"1e300", std::nullopt},
      {"null", std::nullopt},
      {"[8]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = item(R"({"id":1,"score":)" + c.score + "}");
    ASSERT_TRUE(read) << c.score;
    EXPECT_EQ(read->score, c.expected) << c.score;
  }
}

// Numbers and texts treat overflow differently. The number 4294967297 keeps its low 32 bits and
// gives 1, whereas a text above 4294967295 is refused and gives 0. A count of 0 therefore also
// stands for an absent or unreadable member.
TEST_F(Parsing, ItemEpisodeCounts) {
  struct Case {
    std::string members;
    std::uint32_t episodes, aired;
  } cases[] = {
      {R"("episodes":12,"episodesAired":5)", 12, 5},
      {R"("episodes":"24","episodes_aired":"+3")", 24, 3},
      {R"("episodes":12.5)", 0, 0},
      {R"("episodes":"-1")", 0, 0},
      {R"("episodes":"12 ")", 0, 0},
      {R"("episodes":"")", 0, 0},
      {R"("episodes":-4)", 0, 0},
      {R"("episodes":4294967296)", 0, 0},
      {R"("episodes":4294967297)", 1, 0},
      {R"("episodes":"4294967295")", 4294967295u, 0},
      {R"("episodes":"4294967296")", 0, 0},
      // The camel-case member wins whenever it is there, even holding null.
      {R"("episodesAired":null,"episodes_aired":5)", 0, 0},
      {R"("episodes_aired":5)", 0, 5},
  };
  for (const auto& c : cases) {
    auto read = item(R"({"id":1,)" + c.members + "}");
    ASSERT_TRUE(read) << c.members;
    EXPECT_EQ(read->episodes, c.episodes) << c.members;
    EXPECT_EQ(read->episodes_aired, c.aired) << c.members;
  }
}

// An empty text counts as a present value and is kept, while a member of another type is the same
// as none.
TEST_F(Parsing, ItemKindAndStatusOnlyFromTexts) {
  auto read = item(R"({"id":1,"kind":"","status":3})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, std::optional<std::string>(""));
  EXPECT_EQ(read->status, std::nullopt);
  read = item(R"({"id":1,"kind":"tv","status":"ongoing"})");
  EXPECT_EQ(read->kind, std::optional<std::string>("tv"));
  EXPECT_EQ(read->status, std::optional<std::string>("ongoing"));
}

// Each size borrows from the other when its own address is absent or empty. A placeholder picture
// is different: it is dropped after the choice is made, so the "missing_main" row leaves the small
// poster empty although an original is there to borrow.
TEST_F(Parsing, ItemPostersOfBothDialects) {
  // Selecting the second mirror makes the REST rows differ from the default host, so they prove
  // that the remembered mirror is used and not simply the first.
  client.remember(1);
  struct Case {
    std::string members;
    std::string poster, poster_full;
  } cases[] = {
      // GraphQL: addresses as given, never made absolute.
      {R"("poster":{"mainUrl":"/m.jpg","originalUrl":"/o.jpg"})", "/m.jpg", "/o.jpg"},
      {R"("poster":{"mainUrl":"","previewUrl":"https://cdn.example/p.jpg"})", "https://cdn.example/p.jpg",
       "https://cdn.example/p.jpg"},
      {R"("poster":{"originalUrl":"https://cdn.example/o.jpg"})", "https://cdn.example/o.jpg",
       "https://cdn.example/o.jpg"},
      {R"("poster":{"mainUrl":"https://cdn.example/missing_main.png","originalUrl":"https://cdn.example/o.jpg"})", "",
       "https://cdn.example/o.jpg"},
      {R"("poster":"https://cdn.example/o.jpg")", "", ""},
      {R"("poster":{"mainUrl":5})", "", ""},
      // GraphQL wins over REST when both are there.
      {R"("poster":{"mainUrl":"https://cdn.example/m.jpg"},"image":{"preview":"/p.jpg"})",
       "https://cdn.example/m.jpg", "https://cdn.example/m.jpg"},
      // REST: relative paths on the remembered mirror.
      {R"("poster":null,"image":{"preview":"/system/animes/preview/1.jpg","original":"/system/animes/original/1.jpg"})",
       "https://two.example/system/animes/preview/1.jpg", "https://two.example/system/animes/original/1.jpg"},
      {R"("image":{"preview":"x.jpg","original":"https://cdn.example/o.jpg"})", "https://two.examplex.jpg",
       "https://cdn.example/o.jpg"},
      {R"("image":{"preview":"/assets/globals/missing_preview.jpg","original":"/o.jpg"})", "",
       "https://two.example/o.jpg"},
      {R"("image":{"preview":"","original":null})", "", ""},
      {R"("image":null)", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto read = item(R"({"id":1)" + (c.members.empty() ? "" : "," + c.members) + "}");
    ASSERT_TRUE(read) << c.members;
    EXPECT_EQ(read->poster, c.poster) << c.members;
    EXPECT_EQ(read->poster_full, c.poster_full) << c.members;
  }
}

TEST_F(Parsing, AbsoluteUrlOnTheRememberedMirror) {
  // An empty path stays empty instead of turning into the bare mirror address, so callers can
  // still tell that there was no address.
  EXPECT_EQ(absolute_url(client, ""), "");
  EXPECT_EQ(absolute_url(client, "/animes/1"), "https://one.example/animes/1");
  client.remember(1);
  EXPECT_EQ(absolute_url(client, "/animes/1"), "https://two.example/animes/1");  // trailing slash dropped
  EXPECT_EQ(absolute_url(client, "animes/1"), "https://two.exampleanimes/1");
  EXPECT_EQ(absolute_url(client, "https://cdn.example/a.jpg"), "https://cdn.example/a.jpg");
  EXPECT_EQ(absolute_url(client, "http://cdn.example/a.jpg"), "http://cdn.example/a.jpg");
  EXPECT_EQ(absolute_url(client, "HTTP://cdn.example/a.jpg"), "https://two.exampleHTTP://cdn.example/a.jpg");
  // With two mirrors, 7 mod 2 = 1, which is the second mirror again.
  client.remember(7);  // indexes wrap round the list
  EXPECT_EQ(absolute_url(client, "/a"), "https://two.example/a");
}

TEST_F(Parsing, FieldReaders) {
  auto v = parse(R"({"n":"+17","s":"text","list":["a","",3,"b",null],"one":"solo","empty":"","num":5})");
  EXPECT_EQ(json_u32_field(v, "n"), 17u);
  EXPECT_EQ(json_u32_field(v, "num"), 5u);
  EXPECT_EQ(json_u32_field(v, "s"), 0u);
  EXPECT_EQ(json_u32_field(v, "absent"), 0u);
  // The key "0" does not index into an array; field readers look only at object members.
  EXPECT_EQ(json_u32_field(parse("[1]"), "0"), 0u);
  EXPECT_EQ(json_str_field(v, "s"), "text");
  EXPECT_EQ(json_str_field(v, "num"), "");
  // Empty texts and values of other types are left out, and the order of the rest is kept.
  EXPECT_EQ(json_str_list_field(v, "list"), (std::vector<std::string>{"a", "b"}));
  // A lone text is read as a list of one, because the service's lists may arrive in either form;
  // an empty one gives no entries.
  EXPECT_EQ(json_str_list_field(v, "one"), (std::vector<std::string>{"solo"}));
  EXPECT_TRUE(json_str_list_field(v, "empty").empty());
  EXPECT_TRUE(json_str_list_field(v, "num").empty());
  EXPECT_EQ(drop_placeholder_image("https://cdn.example/missing_original.jpg"), "");
  EXPECT_EQ(drop_placeholder_image("https://cdn.example/original.jpg"), "https://cdn.example/original.jpg");
}

TEST_F(Parsing, GraphqlDetails) {
  // One answer that mixes good and bad entries in its lists, to show that a bad entry is dropped
  // alone. The genres with id -1 and with no id disappear, as do the studio with an empty name and
  // the studio given as plain text.
  auto read = parse_details(client, parse(R"({
    "id":"5114","name":"Fullmetal Alchemist: Brotherhood","russian":"Стальной алхимик: Братство",
    "score":"9.1","kind":"tv","status":"released","episodes":64,"episodesAired":64,
    "airedOn":{"year":2009},"poster":{"mainUrl":"https://cdn.example/m.jpg","originalUrl":"https://cdn.example/o.jpg"},
    "duration":24,"rating":"r","nextEpisodeAt":null,"next_episode_at":"2030-01-01",
    "url":"/animes/5114","description":"[spoiler=x]hidden[/spoiler]Братья [b]Элрики[/b] [[Алхимия]]",
    "genres":[{"id":"1","name":"Action","russian":"Экшен","kind":"genre"},{"id":-1},{"name":"no id"},
              {"id":27,"name":"Shounen","russian":"Сёнен","kind":"demographic"}],
    "studios":[{"id":4,"name":"Bones"},{"name":""},"Aniplex"],
    "english":["Fullmetal Alchemist: Brotherhood","",3],"japanese":"鋼の錬金術師","synonyms":""})"));
  ASSERT_TRUE(read);
  // The values are matched to fields by position, so adding or reordering a field in either struct
  // means changing this list too. The Russian name appears twice because the fourth value is the
  // title derived from it.
  CatalogDetails expected{
      CatalogItem{5114, "Fullmetal Alchemist: Brotherhood", "Стальной алхимик: Братство", "Стальной алхимик: Братство",
                  "https://cdn.example/m.jpg", "https://cdn.example/o.jpg", "tv", 9.1f, "released", 64, 64, 2009},
      "Братья Элрики Алхимия",
      {{1, "Action", "Экшен", "genre"}, {27, "Shounen", "Сёнен", "demographic"}},
      {"Fullmetal Alchemist: Brotherhood"},
      {"鋼の錬金術師"},
      {},
      24,
      "r",
      std::nullopt,  // a null "nextEpisodeAt" hides the snake-case member
      {"Bones"},
      "https://one.example/animes/5114"};
  EXPECT_EQ(*read, expected);
}

TEST_F(Parsing, DetailsFieldsBetweenDialects) {
  struct Case {
    std::string members;
    // Chooses the reader: true for the REST one, false for the GraphQL one.
    bool rest;
    // Only a non-zero integer gives a duration. The low 32 bits are taken before the zero test:
    // 4294967320 - 4294967296 = 24 is kept, while 4294967296 itself becomes 0 and so counts as
    // none.
    std::optional<std::uint32_t> duration;
    std::optional<std::string> next_episode_at;
    std::string url;
  } cases[] = {
      {R"("duration":0)", false, std::nullopt, std::nullopt, ""},
      {R"("duration":24.5)", false, std::nullopt, std::nullopt, ""},
      {R"("duration":"24")", false, std::nullopt, std::nullopt, ""},
      {R"("duration":4294967296)", false, std::nullopt, std::nullopt, ""},
      {R"("duration":4294967320)", false, 24, std::nullopt, ""},
      {R"("next_episode_at":"2030-01-01T10:00:00Z")", false, std::nullopt, "2030-01-01T10:00:00Z", ""},
      {R"("nextEpisodeAt":"2030-02-02","next_episode_at":"2030-01-01")", false, std::nullopt, "2030-02-02", ""},
      {R"("nextEpisodeAt":5)", false, std::nullopt, std::nullopt, ""},
      {R"("url":"https://other.example/animes/1")", false, std::nullopt, std::nullopt,
       "https://other.example/animes/1"},
      // REST reads only the snake-case member, and puts the base URL in front of the page in any case.
      {R"("nextEpisodeAt":"2030-02-02","next_episode_at":"2030-01-01")", true, std::nullopt, "2030-01-01",
       "https://one.example"},
      {R"("url":"/animes/1-name")", true, std::nullopt, std::nullopt, "https://one.example/animes/1-name"},
      {R"("url":"https://other.example/animes/1")", true, std::nullopt, std::nullopt,
       "https://one.examplehttps://other.example/animes/1"},
      {R"("duration":23)", true, 23, std::nullopt, "https://one.example"},
  };
  for (const auto& c : cases) {
    auto value = parse(R"({"id":1,)" + c.members + "}");
    auto read = c.rest ? parse_rest_details(client, value) : parse_details(client, value);
    ASSERT_TRUE(read) << c.members;
    EXPECT_EQ(read->duration, c.duration) << c.members;
    EXPECT_EQ(read->next_episode_at, c.next_episode_at) << c.members;
    // Without a "url" member the GraphQL reader leaves the address empty, but the REST reader
    // still returns the bare mirror address.
    EXPECT_EQ(read->url, c.url) << c.members;
  }
  // REST genres need numeric ids.
  auto rest = parse_rest_details(client, parse(R"({"id":1,"genres":[{"id":"2","name":"a"},{"id":3,"name":"b"}]})"));
  ASSERT_TRUE(rest);
  // The genre with the text id "2" is dropped here, although the GraphQL reader accepts such ids.
  // The remaining one lacks two members, which become empty texts.
  EXPECT_EQ(rest->genres, (std::vector<Genre>{{3, "b", "", ""}}));
  EXPECT_FALSE(parse_details(client, parse(R"({"name":"no id"})")));
  EXPECT_FALSE(parse_rest_details(client, parse(R"([{"id":1}])")));
}

// A title with nothing but its id and name.
CatalogItem named(std::uint64_t id, std::string name) {
  CatalogItem item;
  item.id = id;
  item.name = name;
  // Matches the reader's fallback to the plain name when there is no Russian one; the fields not
  // set here keep their defaults.
  item.title = name;
  return item;
}

// The label is the service's own Russian text if it is not empty, then the built-in label for the
// relation, then the relation itself. The "manga" member is tried only when "anime" is null: an
// anime object without an id refuses the entry even though a valid manga stands beside it.
TEST_F(Parsing, RelatedEntries) {
  struct Case {
    std::string text;
    Dialect dialect;
    std::optional<RelatedItem> expected;
  } cases[] = {
      {R"({"relation":"Sequel","anime":{"id":2,"name":"B","url":"/animes/2"}})", Dialect::rest,
       RelatedItem{"Sequel", "Продолжение", "anime", named(2, "B"),
                   "https://one.example/animes/2"}},
      {R"({"relation":"Sequel","relation_russian":"Сиквел","anime":{"id":2}})", Dialect::rest,
       RelatedItem{"Sequel", "Сиквел", "anime", named(2, ""), ""}},
      {R"({"relation":"Full Story","anime":{"id":2}})", Dialect::rest,
       RelatedItem{"Full Story", "Full Story", "anime", named(2, ""), ""}},
      {R"({"relation":"Full story","anime":{"id":2}})", Dialect::rest,
       RelatedItem{"Full story", "Полная история", "anime", named(2, ""), ""}},
      // GraphQL names its kinds in lower case, which have no label.
      {R"({"relationKind":"sequel","relationText":"","anime":{"id":"3"}})", Dialect::graphql,
       RelatedItem{"sequel", "sequel", "anime", named(3, ""), ""}},
      {R"({"relationKind":"Sequel","relation":"Prequel","anime":{"id":3}})", Dialect::graphql,
       RelatedItem{"Sequel", "Продолжение", "anime", named(3, ""), ""}},
      {R"({"relationKind":"adaptation","relationText":"Адаптация","anime":null,
           "manga":{"id":7,"name":"M","url":"https://other.example/mangas/7"}})",
       Dialect::graphql,
       RelatedItem{"adaptation", "Адаптация", "manga", named(7, "M"),
                   "https://other.example/mangas/7"}},
      {R"({"relation":5,"anime":{"id":2}})", Dialect::rest, RelatedItem{"", "", "anime", named(2, ""), ""}},
      {R"({"relation":"Sequel","anime":null,"manga":null})", Dialect::rest, std::nullopt},
      {R"({"relation":"Sequel","anime":{"name":"no id"},"manga":{"id":1}})", Dialect::rest, std::nullopt},
      {R"({"relation":"Sequel"})", Dialect::rest, std::nullopt},
      {R"(["Sequel"])", Dialect::rest, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_related_entry(client, parse(c.text), c.dialect), c.expected) << c.text;
}

// Names are matched exactly, including case, so "Parent Story" has a label and "Parent story" has
// none. Different relations may share a label, so a label cannot be turned back into its relation.
TEST_F(Parsing, RelationLabels) {
  EXPECT_EQ(relation_label("Side Story"), std::optional<std::string_view>("Спин-офф"));
  EXPECT_EQ(relation_label("Spin-off"), std::optional<std::string_view>("Спин-офф"));
  EXPECT_EQ(relation_label("Parent Story"), std::optional<std::string_view>("Основная история"));
  EXPECT_EQ(relation_label("Alternative setting"), std::optional<std::string_view>("Альтернативное дополнение"));
  EXPECT_EQ(relation_label("Parent story"), std::nullopt);
  EXPECT_EQ(relation_label("sequel"), std::nullopt);
  EXPECT_EQ(relation_label(""), std::nullopt);
}

// The order of steps shows in the results: closed spoilers go with their contents, then tags, then
// double brackets, and finally the outer whitespace, Unicode spaces included. In "[[word]]" the
// tag step removes "[word]" and leaves "[]", which is no longer a double bracket. "[[[x]]]" loses
// "[x]" first, and the "[[]]" left over then vanishes. Each spoiler ends at its nearest closing
// tag, or the "c" between two of them would be lost.
TEST(Description, SpoilersMarkupAndBracketsRemoved) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"[spoiler=раскрытие]Он выживет.[/spoiler] Война [b]алхимиков[/b] [[Аместрис]]", "Война алхимиков Аместрис"},
      {"[spoiler]a\nb[/spoiler]c[spoiler]d[/spoiler]e", "ce"},
      // Never closed: step one leaves it, then its opening tag goes as markup.
      {"[spoiler]keep this", "keep this"},
      {"[B]loud[/B] [i]soft[/i]", "[B]loud[/B] soft"},
      // A lower-case word loses its inner brackets as a tag first.
      {"[[word]]", "[]"},
      {"[character=123]Эдвард[/character] и [anime=5114 Братство]", "Эдвард и"},
      {"[url=https://example.com/a]link[/url] [br]", "link"},
      {"[[[x]]]", ""},
      {" \t\n\u00a0\u3000 text\u2003\n", "text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_description(c.text), c.expected) << c.text;
}

}  // namespace
