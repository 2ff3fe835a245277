// Reading AnimeGo's pages and player fragments: search cards, the updates list, the title page,
// episode items and player buttons, and the small text rules they share.
#include "parser/extractors/animego_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "parser/html/selector.hpp"
#include "parser/text/regex.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace korvel_parser::extractors::animego {
namespace {

using korvel_test_extractors::fixture;
using testing::ElementsAre;
using testing::IsEmpty;

// Loads a saved page from the animego fixtures by its file name.
std::string page(std::string_view name) { return fixture("animego", name); }

// Sets just the three fields an episode item supplies; the others keep their defaults, so a
// comparison also fails if the reader fills in something more.
Episode episode(std::string id, std::string title, std::uint32_t num) {
  Episode e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.num = num;
  return e;
}

// Has no parameter for the description: cards and update entries are expected to come without one,
// and the comparison fails if a reader sets it.
Meta meta(std::optional<std::string> poster, std::optional<std::int32_t> year = std::nullopt,
          std::vector<std::string> genres = {}) {
  Meta m;
  m.poster = std::move(poster);
  m.year = year;
  m.genres = std::move(genres);
  return m;
}

// Selectors and patterns are written as text and compiled at run time, so a typing error passes
// the build. This test finds it before a page is read.
TEST(AnimeGoPages, EverySelectorAndPatternCompiles) {
  for (std::string_view text : selectors::all) {
    auto compiled = html::Selector::compile(text);
    EXPECT_TRUE(compiled) << text << ": " << compiled.error().full();
  }
  // Names the three patterns one by one so that a failure prints the text of the broken one;
  // check_patterns() below has to come back empty as well.
  for (const regex::Pattern* pattern : {&blocked_marker, &episodes_total, &episodes_page_size})
    EXPECT_TRUE(pattern->compiled()) << pattern->text();
  EXPECT_THAT(regex::check_patterns(), IsEmpty());
}

// Selector::compile reports a bad selector as an error value, while selector() ends the process
// with a message.
TEST(AnimeGoPages, ABadSelectorStopsTheProcess) {
  // The threadsafe style runs the test binary anew for the dying child, so it does not depend on
  // the state of threads in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(selector("div:hover"), "bad selector `div:hover`: ");
}

TEST(AnimeGoPages, LastPathSegment) {
  // The link is cut at the first "?" or "#", then trailing slashes are dropped, then the part
  // after the last slash is taken. Cutting comes first: in "?q=/anime/x" the slash belongs to the
  // query, so nothing is left and the id is empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/anime/van-pis-1/", "van-pis-1"},
      {"/anime/van-pis-1?x=1#top", "van-pis-1"},
      {"/anime/van-pis-1#a?b", "van-pis-1"},
      {"https://animego.example/anime/van-pis-1///", "van-pis-1"},
      {"van-pis-1", "van-pis-1"},
      {"", ""},
      {"/", ""},
      {"///", ""},
      {"?q=/anime/x", ""},
  };
  for (auto [link, id] : cases) EXPECT_EQ(last_path_segment(link), id) << link;
}

TEST(AnimeGoPages, BlockMarker) {
  // The marker counts only in the class attribute of a div, in any letter case and with either
  // kind of quote. It has to begin a class name but may go on, so "player-blocked-reason" matches
  // while "xplayer-blocked" does not. The bare words in the text of a page are no marker.
  const std::pair<std::string_view, bool> cases[] = {
      {R"(<div class="player-blocked">)", true},
      {R"(<DIV id="p" CLASS='text-center Player-Blocked big'>)", true},
      {R"(<div class = "a player-blocked-reason">)", true},
      {R"(<div class="xplayer-blocked">)", false},
      {R"(<span class="player-blocked">)", false},
      {R"(<div data-class="x" title="player-blocked">)", false},
      {R"(<divx class="player-blocked">)", false},
      {"player-blocked", false},
  };
  for (auto [text, blocked] : cases) EXPECT_EQ(is_blocked(text), blocked) << text;
}

TEST(AnimeGoPages, TrailingNumber) {
  // The result is text, so leading zeros survive: "a-007" gives "007". Only ASCII digits count, a
  // sign is not part of the number, and anything after the digits, as in "12a", leaves no number
  // at all.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"van-pis-5521", "5521"}, {"5521", "5521"},      {"a-007", "007"},     {"van-pis-", std::nullopt},
      {"van-pis", std::nullopt}, {"", std::nullopt},  {"-", std::nullopt},  {"x-12a", std::nullopt},
      {"x-١٢", std::nullopt},    {"x-+12", std::nullopt}, {"1-2-3", "3"},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(trailing_number(text), number) << text;
}

TEST(AnimeGoPages, EpisodeLabelNumber) {
  // The first run of ASCII digits decides: "12-13" gives 12 and "OVA 2 (5)" gives 2. Zero is a
  // real number and differs from having none. 4294967295 is the largest value that fits; one more
  // gives no number instead of wrapping round to 0.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"Серия 12", 12},   {"12-13", 12},      {"12 - 13", 12},          {"007", 7},
      {"0", 0},           {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"Спецвыпуск", std::nullopt},
      {"", std::nullopt}, {"OVA 2 (5)", 2},   {"١٢", std::nullopt},
  };
  for (const auto& [label, number] : cases) EXPECT_EQ(episode_number(label), number) << label;
}

TEST(AnimeGoPages, EpisodePageCount) {
  // An empty argument leaves its attribute out altogether, so the rows with "" test a missing
  // value, not an empty one.
  auto fragment = [](std::string_view total, std::string_view size) {
    std::string out = "<div";
    if (!total.empty()) out += fmt::format(R"( data-anime-player-episodes-total-value="{}")", total);
    if (!size.empty()) out += fmt::format(R"( data-anime-player-episodes-page-size-value="{}")", size);
    return out + "></div>";
  };
  struct Case {
    std::string_view total, size;
    std::uint64_t pages;
  };
  // The count is the total divided by the page size, rounded up: 25 by 10 gives 3 and 20 by 10
  // gives 2. A missing attribute, a page size of 0, digits that are not ASCII or a total beyond 64
  // bits give 0 pages. The largest 64-bit total with a size of 1 still comes out exactly.
  const Case cases[] = {
      {"25", "10", 3}, {"20", "10", 2}, {"10", "10", 1}, {"0", "10", 0}, {"25", "0", 0},
      {"", "10", 0},   {"25", "", 0},   {"18446744073709551615", "1", 18446744073709551615u},
      {"18446744073709551616", "1", 0}, {"١", "1", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(episode_page_count(fragment(c.total, c.size)), c.pages) << c.total << " / " << c.size;
}

TEST(AnimeGoPages, SearchCards) {
  auto hits = read_search_page(page("search.html"));
  // Kept in a variable because the same card is expected twice, at positions 0 and 3.
  Search van_pis{.id = "van-pis-1",
                 .title = "Ван-Пис",
                 .meta = meta("https://animego.example/upload/anime/images/1.jpg", 2021, {"Экшен", "Комедия"})};
  // Stops here on a wrong count, since the lines below index up to hits[5]. Poster addresses are
  // kept as the page gives them, so the relative one in hits[1] gets no site address in front.
  ASSERT_EQ(hits.size(), 6u);
  EXPECT_EQ(hits[0], van_pis);
  // 1850 is out of range, "+2020" comes after the year, minus five and the small eleven-digit
  // number are numbers; only the number too large for 32 bits stays a genre.
  EXPECT_EQ(hits[1], (Search{.id = "stalnoy-alhimik-2",
                             .title = "Стальной алхимик & брат",
                             .meta = meta("/upload/2.jpg?v=1&w=2", 2005, {"99999999999", "Драма"})}));
  // An empty alt is an empty title; no image of the class is no poster.
  EXPECT_EQ(hits[2], (Search{.id = "bez-nazvaniya-3", .title = "", .meta = {}}));
  // The same title twice stays twice; a link of "/" stays with an empty id.
  EXPECT_EQ(hits[3], van_pis);
  // The last segment of "/" is empty, yet the card is kept with the title it has.
  EXPECT_EQ(hits[4].id, "");
  EXPECT_EQ(hits[4].title, "Корень");
  EXPECT_EQ(hits[5].id, "s-zaprosom-8");
}

// Genres and the year share one kind of link, so the reader has to tell them apart by their text.
TEST(AnimeGoPages, YearAmongGenreLinks) {
  // Builds a page with one complete card and varies only its genre links, so each case depends on
  // these alone.
  auto card = [](std::initializer_list<std::string_view> genres) {
    std::string out = R"(<div class="grid ani-list"><div class="ani-grid__item"><a class="ani-grid__item-picture"><img alt="T"></a><div class="ani-grid__item-title"><a href="/anime/t-1">T</a></div>)";
    for (auto g : genres) out += fmt::format(R"(<a class="ani-grid__item-genres__link">{}</a>)", g);
    return out + "</div></div>";
  };
  struct Case {
    // An initializer_list does not own its elements. They live as long as the table because the
    // table is brace-initialised in place; a Case returned from a helper function would leave this
    // list dangling.
    std::initializer_list<std::string_view> genres;
    std::optional<std::int32_t> year;
    std::vector<std::string> kept;
  };
  // The first number in range becomes the year, and other numbers are dropped from the genres: of
  // 2100, 1899, 1900 and 2099 the year is 1900 and nothing is kept. The value counts, not the
  // length, so "00000002021" is 2021. A number beyond 32 bits, or text such as "2021 год", is an
  // ordinary genre, and blank links vanish.
  const Case cases[] = {
      {{"Экшен", "2021", "Комедия"}, 2021, {"Экшен", "Комедия"}},
      {{"1850", "2005"}, 2005, {}},
      {{"+2020"}, 2020, {}},
      {{"-5", "Драма"}, std::nullopt, {"Драма"}},
      {{"2100", "1899", "1900", "2099"}, 1900, {}},
      {{"21474836470"}, std::nullopt, {"21474836470"}},
      {{"00000002021"}, 2021, {}},
      {{"2021 год"}, std::nullopt, {"2021 год"}},
      {{" ", ""}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto hits = read_search_page(card(c.genres));
    ASSERT_EQ(hits.size(), 1u);
    // The first genre labels the failure, so each row needs at least one: reading begin() of an
    // empty list would be undefined.
    EXPECT_EQ(hits[0].meta.year, c.year) << *c.genres.begin();
    EXPECT_EQ(hits[0].meta.genres, c.kept) << *c.genres.begin();
  }
}

TEST(AnimeGoPages, UpdatesList) {
  auto items = read_updates_page(page("home.html"));
  // Entries keep the order of the page, and one without a title or poster stays in the list. The
  // poster is left as the page has it, without the site address, and neither year nor genres are
  // read here.
  EXPECT_THAT(items, ElementsAre(Ongoing{.id = "magicheskaya-bitva-2-15",
                                         .title = "Магическая битва 2",
                                         .meta = meta("/upload/15.jpg")},
                                 Ongoing{.id = "bez-kartinki-16", .title = "", .meta = {}},
                                 Ongoing{.id = "bez-src-17", .title = "Без src", .meta = {}},
                                 Ongoing{.id = "bez-alt-18", .title = "", .meta = meta("/18.jpg")}));
}

TEST(AnimeGoPages, ABlockedPageHasNoCardsOrEntries) {
  // The marker is appended after a full page of cards, so an empty result proves that the marker
  // wins over content that could be read.
  std::string blocked = page("search.html") + R"(<div class='alert Player-Blocked'>)";
  EXPECT_THAT(read_search_page(blocked), IsEmpty());
  blocked = page("home.html") + R"(<DIV CLASS="player-blocked">)";
  EXPECT_THAT(read_updates_page(blocked), IsEmpty());
  // A page without any cards gives the same empty list, so the result alone does not tell a caller
  // whether the page was blocked.
  EXPECT_THAT(read_search_page("<html><body>nothing here</body></html>"), IsEmpty());
}

TEST(AnimeGoPages, TitlePage) {
  auto title = read_title_page(page("title.html"));
  ASSERT_TRUE(title);
  // The line break and the indentation inside the description are kept; they are not folded into
  // one blank.
  EXPECT_EQ(*title, (TitlePage{.title = "Ван-Пис",
                               .description = "Монки Д. Луффи мечтает стать\n  королём пиратов.",
                               .poster = "https://animego.example/upload/anime/images/1-big.jpg",
                               .film = false}));

  // Without the heading there is no page, whatever else it has.
  EXPECT_EQ(read_title_page(R"(<div class="description">Текст</div><h1>Заголовок</h1>)"), std::nullopt);
  // The heading alone is enough for a page: a missing description is an empty string, a missing
  // poster is nullopt, and without JSON-LD the title is no film.
  auto bare = read_title_page(R"(<div class="entity__title"><h1>Только имя</h1></div>)");
  EXPECT_EQ(bare, (TitlePage{.title = "Только имя", .description = "", .poster = std::nullopt, .film = false}));
  // A poster image outside the flex block, or one without src, is no poster.
  auto outside = read_title_page(R"(<div class="entity__title"><h1>T</h1></div>
      <div class="image__picture"><img class="image__img" src="/a.jpg"></div>
      <div class="d-sm-flex"><div class="image__picture"><img class="image__img"></div></div>)");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->poster, std::nullopt);
}

TEST(AnimeGoPages, FilmMarkerOfTheFirstJsonLd) {
  // The type has to be the string "movie" in any letter case, in an object at the top level.
  // "Movies", a list of types or an object inside an array do not count. Broken JSON, such as the
  // trailing comma, and an empty script mean no film.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"@type": "Movie"})", true},
      {R"({"@type": "MOVIE", "name": "x"})", true},
      {R"( {"@type":"movie"} )", true},
      {R"({"@type": "TVSeries"})", false},
      {R"({"@type": "Movies"})", false},
      {R"({"@type": ["Movie"]})", false},
      {R"([{"@type": "Movie"}])", false},
      {R"({"@type": 1})", false},
      {R"({"@type": "Movie",})", false},
      {"", false},
  };
  for (auto [json_ld, film] : cases) {
    // The second script says Movie in each case, so a row that expects false also proves that the
    // reader never goes on to a later script. The doubled braces are fmt's way of writing single
    // ones.
    std::string text = fmt::format(R"(<script type="application/ld+json">{}</script>
        <div class="entity__title"><h1>T</h1></div><script type="application/ld+json">{{"@type": "Movie"}}</script>)",
                                   json_ld);
    auto title = read_title_page(text);
    // JSON-LD that cannot be read costs only the film flag; the page itself is still returned.
    ASSERT_TRUE(title);
    EXPECT_EQ(title->film, film) << json_ld;
  }
}

TEST(AnimeGoPages, EpisodeItems) {
  auto episodes = parse_episode_items(page("episodes.html"));
  // Items stay in page order and are not sorted by number: 12 comes before 7 and 0. An item
  // without an id or a title is kept, with an empty string in its place.
  EXPECT_THAT(episodes, ElementsAre(episode("1001", "Я Луффи!", 1),
                                    episode("1002", "", 2),
                                    episode("1003", "", 12),
                                    episode("1004", "", 7),
                                    episode("1005", "Пролог", 0),
                                    episode("", "", 9),
                                    episode("1011", "", 4294967295u)));
  EXPECT_THAT(parse_episode_items("<p>no items</p>"), IsEmpty());
}

TEST(AnimeGoPages, PlayerAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"//kodik.example/seria/1", "https://kodik.example/seria/1"},
      {"http://aniboom.example/e", "https://aniboom.example/e"},
      {"https://x.example/e", "https://x.example/e"},
      {"https:https://x.example/e", "https://x.example/e"},
      {"https:http://x.example/e", "https://x.example/e"},
      {"http:https://x.example/e", "https://https://x.example/e"},
      {"x.example/embed", "https://x.example/embed"},
      {"/embed/1", "https:///embed/1"},
      {"/", "https:///"},
      {"", "https://"},
      {"//x.example/v?a=1&amp;b=2&amp;c", "https://x.example/v?a=1&b=2&c"},
      {"//x.example/v?a=1&amp;amp;b=2", "https://x.example/v?a=1&amp;b=2"},
      {" //x.example", "https:// //x.example"},
  };
  for (auto [value, url] : cases) EXPECT_EQ(player_url(value), url) << value;
}

TEST(AnimeGoPages, PlayerButtonsOfAnEpisode) {
  // The last argument tells whether the title is a film; false makes the reader use the full names
  // of the dubbings.
  auto sources = parse_player_buttons(page("players.html"), "1001", false);
  auto source = [](std::string id, std::string title, std::string url) {
    return Source{.id = std::move(id), .title = std::move(title), .url = std::move(url), .type = SourceKind::Ssr, .videos = {}};
  };
  EXPECT_THAT(sources,
              ElementsAre(source("1001:0", "AniLibria TV · Kodik",
                                 "https://kodik.example/seria/1/abc/720p?translations=false&min_age=16"),
                          source("1001:1", "AniLibria TV · AniBoom", "https://aniboom.example/embed/1"),
                          // The dubbing's key keeps its blanks, so "8" finds nothing.
                          source("1001:2", "??? · Sibnet", "https://sibnet.example/shell.php?videoid=1"),
                          // A blank name is a name: empty, not unknown.
                          source("1001:3", " · Aksor", "https://aksor.example/embed/2"),
                          // No span, no label; the later dubbing button of a key wins.
                          source("1001:4", "Новое имя", "https:///"),
                          source("1001:5", "??? · CDN", "https://cdn.example/v?a=1&b=2")));
}

// Runs the page of the test above with the film flag set, so the differences in the titles come
// from the flag alone.
TEST(AnimeGoPages, PlayerButtonsOfAFilmUseTheDubbingsFirstWord) {
  auto sources = parse_player_buttons(page("players.html"), "film:van-pis-1", true);
  // Only ids and titles are collected, as the addresses are already compared in the test above.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : sources) got.emplace_back(s.id, s.title);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::string>{"film:van-pis-1:0", "AniLibria · Kodik"},
                               std::pair<std::string, std::string>{"film:van-pis-1:1", "AniLibria · AniBoom"},
                               std::pair<std::string, std::string>{"film:van-pis-1:2", "??? · Sibnet"},
                               std::pair<std::string, std::string>{"film:van-pis-1:3", "??? · Aksor"},
                               std::pair<std::string, std::string>{"film:van-pis-1:4", "Новое"},
                               std::pair<std::string, std::string>{"film:van-pis-1:5", "??? · CDN"}));
}

TEST(AnimeGoPages, PlayerButtonsWithoutDubbings) {
  auto sources = parse_player_buttons(R"(<button data-player="//a.example"><span>A</span></button>)", "5", false);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].title, "??? · A");
  // Sources come from player buttons; a dubbing button only supplies a name, so on its own it
  // gives nothing.
  EXPECT_THAT(parse_player_buttons(R"(<button data-translation="1"><span>D</span></button>)", "5", false), IsEmpty());
  EXPECT_THAT(parse_player_buttons("", "5", false), IsEmpty());
}

}  // namespace
}  // namespace korvel_parser::extractors::animego
