// HDRezka's pages read into records: listing cards, title pages, episode ids and CDN stream lists.
#include "parser/extractors/hdrezka_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/process.hpp"

namespace korvel_parser::extractors::hdrezka {
namespace {

// Base address passed to parse_cards and parse_stream_list in these tests. Card links and images
// are resolved against it and links to other hosts are dropped, while stream entries carry it as
// their Referer header. parse_details takes no base, which is why title pages keep relative
// posters as written. The parsers work on page text alone, so whole pages come from fixture files
// and single rules from inline snippets.
constexpr std::string_view kBase = "https://rezka.ag";

}  // namespace

// Printers for failed comparisons. They stay outside the unnamed namespace because gtest finds
// PrintTo by argument-dependent lookup in the namespace of the record; inside the unnamed one they
// would not be found and a failure would show raw bytes.
void PrintTo(const Card& card, std::ostream* out) {
  *out << "{" << card.title << ", " << card.url << ", " << card.poster << "}";
}
void PrintTo(const EpisodeItem& item, std::ostream* out) {
  *out << "{" << item.data_id << ", " << item.season_id << ", " << item.episode_id << ", " << item.title << "}";
}

namespace {

// Reads a whole fixture page as bytes. The path starts at the source directory, so the result does
// not depend on where the test binary is run.
std::string fixture(std::string_view name) {
  std::ifstream in(korvel_test::source_dir() + "/tests/parser/fixtures/hdrezka/" + std::string(name), std::ios::binary);
  // A fatal ASSERT cannot be used in a function that returns a value, so a missing file is
  // recorded here and the test goes on with empty text.
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(HdrezkaCards, SearchPageKeepsAnimeCardsOnceWithTheirInfoAndPosters) {
  // The last argument turns on the section test: with true, a card is kept only when its link lies
  // under /animation/.
  auto cards = parse_cards(kBase, fixture("search.html"), true);
  // Vector equality also fixes page order and count, so a repeated or extra card fails here. A
  // title is the link text, then a blank and the info text when that is not empty.
  std::vector<Card> expected = {
      {"Ван-Пис 1-1089 серия", "https://rezka.ag/animation/adventures/11997-van-pis-1999.html",
       "https://rezka.ag/i/2021/2/3/one-piece.jpg"},
      // the info span strips to nothing; the absolute link and image stay; references stay encoded
      {"Ван-Пис: Золото &amp; слава", "https://rezka.ag/animation/adventures/8432-van-pis-film-zoloto-2016.html",
       "https://static.rezka.ag/i/2016/7/23/gold.jpg"},
      // a link without a leading "/", and no image at all
      {"Без картинки", "https://rezka.ag/animation/comedy/3002-bez-kartinki.html", ""},
      // no image: the iframe's source
      {"Трейлер", "https://rezka.ag/animation/fantasy/3003-trailer.html", "https://rezka.ag/trailers/3003.html"},
  };
  EXPECT_EQ(cards, expected);
}

TEST(HdrezkaCards, ListingPageKeepsEveryCard) {
  // With false the section is not tested, so the card under /cartoons/ stays beside the one under
  // /animation/.
  auto cards = parse_cards(kBase, fixture("ongoing.html"), false);
  std::vector<Card> expected = {
      {"Провожающая в последний путь Фрирен 28 серия",
       "https://rezka.ag/animation/fantasy/70001-provozhayushchaya-v-posledniy-put-friren-2023.html",
       "https://rezka.ag/i/2023/9/29/frieren.jpg"},
      {"Мультсериал 3 сезон 4 серия", "https://rezka.ag/cartoons/comedy/70002-multserial-2024.html",
       "https://rezka.ag/i/2024/1/1/cartoon.jpg"},
  };
  EXPECT_EQ(cards, expected);
  // The search reading of the same page drops the card outside the anime section.
  ASSERT_EQ(parse_cards(kBase, fixture("ongoing.html"), true).size(), 1u);
}

// One rule for each row, run in the strict mode that keeps only anime links. A row with an empty
// card list means the block is dropped without an error.
TEST(HdrezkaCards, CardBlocks) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<Card> cards;
  };
  const Case cases[] = {
      {"class must begin with the card class",
       R"(<div class="x b-content__inline_item"><a href="/animation/a.html">A</a></div>)"
       R"(<div class="b-content__inline_item-cover"><a href="/animation/b.html">B</a></div>)"
       R"(<div class='b-content__inline_item'><a href='/animation/c.html'>C</a></div>)",
       {{"C", "https://rezka.ag/animation/c.html", ""}}},
      {"link must end with .html",
       R"(<div class="b-content__inline_item"><a href="/animation/a">A</a><a href="/animation/b.html?x=1">B</a></div>)",
       {}},
      {"only the first text link counts",
       R"(<div class="b-content__inline_item"><a href="/animation/a.html"><img src="/a.jpg"></a>)"
       R"(<a class="t" href="/animation/a.html">Текст</a><a href="/animation/b.html">B</a></div>)",
       {{"Текст", "https://rezka.ag/animation/a.html", "https://rezka.ag/a.jpg"}}},
      {"exact-case section test",
       R"(<div class="b-content__inline_item"><a href="/Animation/a.html">A</a></div>)", {}},
      {"source element as poster, img first when both",
       R"(<div class="b-content__inline_item"><video><source src="/v.mp4"></video><img alt="" src="/p.jpg">)"
       R"(<a href="/animation/a.html">A</a></div>)"
       R"(<div class="b-content__inline_item"><video><source src="/v.mp4"></video>)"
       R"(<a href="/animation/b.html">B</a></div>)",
       {{"A", "https://rezka.ag/animation/a.html", "https://rezka.ag/p.jpg"},
        {"B", "https://rezka.ag/animation/b.html", "https://rezka.ag/v.mp4"}}},
      {"image without a source before one with",
       R"(<div class="b-content__inline_item"><img data-src="/lazy.jpg"><img src=""><img src="/real.jpg">)"
       R"(<a href="/animation/a.html">A</a></div>)",
       {{"A", "https://rezka.ag/animation/a.html", "https://rezka.ag/real.jpg"}}},
      {"info class anywhere in a double-quoted class",
       R"(<div class="b-content__inline_item"><span class='info'>no</span><span class="misc-infobox">1 серия</span>)"
       R"(<a href="/animation/a.html">A</a></div>)",
       {{"A 1 серия", "https://rezka.ag/animation/a.html", ""}}},
      {"links off the site are dropped, the site's own host in another form is kept",
       R"(<div class="b-content__inline_item"><a href="https://rezka.example/animation/a.html">A</a></div>)"
       R"(<div class="b-content__inline_item"><a href="//rezka.ag.example/animation/b.html">B</a></div>)"
       R"(<div class="b-content__inline_item"><a href="//rezka.ag/animation/c.html">C</a></div>)"
       R"(<div class="b-content__inline_item"><a href="http://REZKA.AG/animation/d.html">D</a></div>)",
       {{"C", "https://rezka.ag/animation/c.html", ""}, {"D", "https://rezka.ag/animation/d.html", ""}}},
      {"page without cards", "<html><body><p>Ничего не найдено</p></body></html>", {}},
  };
  // EXPECT rather than ASSERT lets the later rows run after a failure, and the row name tells
  // which rule broke.
  for (const auto& c : cases) EXPECT_EQ(parse_cards(kBase, c.page, true), c.cards) << c.name;
}

// collect_cards turns cards into search records one for one and in order. It does not check
// addresses, as "u" and "p" pass through unchanged; filtering is done earlier, in parse_cards.
TEST(HdrezkaCards, RecordsCarryThePosterAsPresentText) {
  auto hits = collect_cards({{"A", "https://rezka.ag/animation/a.html", ""}, {"B", "u", "p"}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "https://rezka.ag/animation/a.html");
  EXPECT_EQ(hits[0].title, "A");
  // A card without an image gives a poster that is present but empty, not nullopt. Callers that
  // test only for presence would take it for a real address.
  EXPECT_EQ(hits[0].meta.poster, std::optional<std::string>(""));
  // A listing card holds no description, year or genres, so these stay unset until the title page
  // is read.
  EXPECT_EQ(hits[0].meta.description, std::nullopt);
  EXPECT_EQ(hits[0].meta.year, std::nullopt);
  EXPECT_TRUE(hits[0].meta.genres.empty());
  EXPECT_EQ(hits[1].meta.poster, std::optional<std::string>("p"));
}

// Reads all parts of a series page in one pass: the ids from the initCDN call, the texts, the
// translator list and the episode items.
TEST(HdrezkaTitlePage, SeriesPage) {
  auto page = parse_details(fixture("series.html"));
  EXPECT_EQ(page.post_id, "11997");
  EXPECT_EQ(page.translator_id, "56");  // the first initCDN call
  EXPECT_EQ(page.favs, "9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10");
  EXPECT_EQ(page.title, "Ван-Пис (1999)");
  EXPECT_EQ(page.description, "Последние слова короля пиратов Гол Д. Роджера отправили людей в море.");
  EXPECT_EQ(page.poster, "https://static.rezka.ag/i/2021/2/3/one-piece.jpg");
  // A translator without data-translator_id is kept with an empty id, since only its title is
  // required.
  std::vector<Translator> translators = {{"AniDUB", "56"}, {"Anilibria", "111"}, {"Субтитры", ""}};
  EXPECT_EQ(page.translators, translators);
  // The item without data-season_id is skipped; the last item's title is its own label, not the
  // rest of the page.
  std::vector<EpisodeItem> episodes = {{"11997", "1", "1", "Серия 1"},
                                       {"11997", "1", "3", "Серия 3"},
                                       {"11997", "2", "1", "Серия 1"},
                                       {"11997", "2", "2", "Серия 2"}};
  // Episodes of all seasons come as one flat list in page order. The season stays in each item,
  // and the gap in season 1 (episodes 1 and 3) is not filled or renumbered here.
  EXPECT_EQ(page.episodes, episodes);
}

// A film differs from a series only by its empty episode list; title_episodes relies on that to
// choose the id form.
TEST(HdrezkaTitlePage, FilmPageAndMissingParts) {
  auto film = parse_details(fixture("film.html"));
  EXPECT_EQ(film.post_id, "8432");
  EXPECT_EQ(film.translator_id, "110");
  EXPECT_EQ(film.favs, "0c4e2f9a");
  EXPECT_EQ(film.title, "Ван-Пис: Золото");
  EXPECT_EQ(film.description, "Гран Тесоро — город развлечений.");
  EXPECT_EQ(film.poster, "/i/2016/7/23/gold.jpg");  // source before data-caption-title, as written
  EXPECT_TRUE(film.episodes.empty());

  // A page with none of the parts gives a default TitlePage rather than an error, so the caller
  // must judge the HTTP status before parsing.
  EXPECT_EQ(parse_details("<html><body>Страница не найдена</body></html>"), TitlePage{});
  // The first argument is the post id and the second the translator id. Blanks and line breaks
  // around them are allowed, so 9 is read from " 9 ".
  EXPECT_EQ(parse_details("initCDNMoviesEvents( 7 ,\n 9 , 0)").translator_id, "9");
  // With one argument the call does not match at all, so even the 7 that is there is not taken as
  // the post id.
  EXPECT_EQ(parse_details("initCDNSeriesEvents(7)").post_id, "");
}

// Each block starts at an item and may run on into the rest of the page, so the parser has to find
// where the title ends. The item is refused when one of the three data attributes is absent, but
// not when one is empty.
TEST(HdrezkaTitlePage, EpisodeItems) {
  struct Case {
    const char* block;
    std::optional<EpisodeItem> item;
  };
  // The title ends at the closing li tag, in either case, else at the end of the list, else at the
  // end of the text. Inner tags are stripped, so "Серия <i>9</i>" gives "Серия 9". The opening tag
  // is matched in lower case only.
  const Case cases[] = {
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="2">Серия 2</li>)",
       EpisodeItem{"5", "1", "2", "Серия 2"}},
      // empty values count; single quotes are read
      {R"(<li class="b-simple_episode__item" data-id='' data-season_id="" data-episode_id="3">3</li>)",
       EpisodeItem{"", "", "3", "3"}},
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1">Серия</li>)", std::nullopt},
      {R"(<li class='b-simple_episode__item' data-id="5" data-season_id="1" data-episode_id="2">x</li>)",
       std::nullopt},  // the item's tag must have a double-quoted class
      // the last item: the page after the list is not part of its title
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="9">Серия <i>9</i></li>)"
       "\n</ul></div><div class=\"b-post__social\">Поделиться</div><script>var a = 1;</script>",
       EpisodeItem{"5", "1", "9", "Серия 9"}},
      // closing tags of other case, and an item that is never closed ends at the list's end
      {R"(<LI class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="9">A</LI> tail)",
       std::nullopt},
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="9">A</LI> tail)",
       EpisodeItem{"5", "1", "9", "A"}},
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="9">Серия 9)"
       "\n</ul><p>footer</p>",
       EpisodeItem{"5", "1", "9", "Серия 9"}},
      {R"(<li class="b-simple_episode__item" data-id="5" data-season_id="1" data-episode_id="9">Серия 9)",
       EpisodeItem{"5", "1", "9", "Серия 9"}},
      {"<p>no item</p>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_episode_item(c.block), c.item) << c.block;
}

// The class must hold b-translator__item as a whole word: "b-translator__item active" matches and
// "b-translator__items" does not. A missing title drops the item, as there would be nothing to
// show for it.
TEST(HdrezkaTitlePage, TranslatorItems) {
  struct Case {
    const char* block;
    std::optional<Translator> item;
  };
  const Case cases[] = {
      {R"(<li title="AniDUB" class="b-translator__item active" data-translator_id="56">AniDUB</li>)",
       Translator{"AniDUB", "56"}},
      {R"(<li class="b-translator__item" title='Дубляж'>Дубляж</li>)", Translator{"Дубляж", ""}},
      {R"(<li class="b-translator__item" data-translator_id="56">Без названия</li>)", std::nullopt},
      {R"(<li class="b-translator__items" title="x">x</li>)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_translator_item(c.block), c.item) << c.block;
  // The nameless item is passed first to show that an unreadable block is skipped without ending
  // the list, and that the others keep their order.
  EXPECT_EQ(collect_translators({cases[2].block, cases[0].block, cases[1].block}),
            (std::vector<Translator>{{"AniDUB", "56"}, {"Дубляж", ""}}));
}

// An episode id joins the title address, a kind marker, post id, season, episode and favs with
// "|". It carries all that a later sources call needs besides the translations.
TEST(HdrezkaEpisodes, SeriesNumberedOverAllSeasonsAndFilmAsOneEpisode) {
  const std::string id = "https://rezka.ag/animation/adventures/11997-van-pis-1999.html";
  auto series = title_episodes(id, parse_details(fixture("series.html")));
  ASSERT_EQ(series.size(), 4u);
  const std::string favs = "9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10";
  EXPECT_EQ(series[0], (Episode{id + "|s|11997|1|1|" + favs, "Серия 1", 1, {}}));
  // The number is the position in the flat list, not the site's episode: season 1 episode 3 is
  // second, and season 2 episode 2 is fourth.
  EXPECT_EQ(series[1], (Episode{id + "|s|11997|1|3|" + favs, "Серия 3", 2, {}}));
  EXPECT_EQ(series[3], (Episode{id + "|s|11997|2|2|" + favs, "Серия 2", 4, {}}));

  auto film = title_episodes("F", parse_details(fixture("film.html")));
  // No episode items means a film: marker "m", season and episode "0", and one episode numbered 1.
  EXPECT_EQ(film, (std::vector<Episode>{{"F|m|8432|0|0|0c4e2f9a", "Фильм", 1, {}}}));

  // Neither episode items nor initCDN nor favs: empty fields stay in place.
  auto bare = title_episodes("F", TitlePage{});
  // The bars around empty values must stay, because parse_episode_id counts fields; dropping one
  // would make this id unreadable.
  EXPECT_EQ(bare, (std::vector<Episode>{{"F|m||0|0|", "Фильм", 1, {}}}));
}

// The id is split on "|" into exactly six fields, and empty ones count. Building the id again from
// the parts must give the same text.
TEST(HdrezkaEpisodes, EpisodeIdsHaveSixFields) {
  auto ref = parse_episode_id("https://rezka.ag/a.html|s|1||3|");
  ASSERT_TRUE(ref) << ref.error().full();
  EXPECT_EQ(*ref, (EpisodeRef{"https://rezka.ag/a.html", "s", "1", "", "3", ""}));
  EXPECT_FALSE(ref->is_film());
  EXPECT_EQ(ref->id(), "https://rezka.ag/a.html|s|1||3|");

  struct Case {
    const char* id;
    bool film;
  };
  // Only an exact "m" marks a film. Other markers, such as "M", " m" or an empty one, are not
  // refused; they parse and are treated as a series.
  for (const auto& c : {Case{"a|m|1|2|3|f", true}, Case{"a|M|1|2|3|f", false}, Case{"a||1|2|3|f", false},
                        Case{"a| m|1|2|3|f", false}}) {
    auto parsed = parse_episode_id(c.id);
    ASSERT_TRUE(parsed) << c.id;
    EXPECT_EQ(parsed->is_film(), c.film) << c.id;
  }
  // Too few and too many fields both fail: "a|s|1|2|3" has five, and the closing bar in
  // "a|s|1|2|3|f|" opens a seventh, though it is empty.
  for (const char* bad : {"a|s|1|2|3", "a|s|1|2|3|f|", "a|s|1|2|3|f|g", "", "https://rezka.ag/a.html"}) {
    auto parsed = parse_episode_id(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), fmt::format("hdrezka: bad episode id `{}`", bad));
  }
}

// A stream list is split at commas into entries, each a bracketed label followed by addresses
// joined by " or ". Each address becomes its own Video with the quality of the label.
TEST(HdrezkaStreams, StreamList) {
  // Builds an expected Video. The Referer is part of the comparison, since the parser sets it from
  // the base it is given.
  auto video = [](std::string url, std::uint32_t quality, StreamKind type) {
    Video v;
    v.url = std::move(url);
    v.quality = quality;
    v.type = type;
    v.headers = {{"Referer", "https://rezka.ag"}};
    return v;
  };
  using enum StreamKind;
  struct Case {
    const char* text;
    std::vector<Video> videos;
  };
  // Quality is the first run of digits in the label, so "[2K 1440p]" gives 2, not 1440.
  // 99999999999 does not fit 32 bits (at most 4294967295), so that entry is dropped whole. An
  // address ending in ".mp4" is Direct and other http or https ones are Hls.
  const Case cases[] = {
      {"[720p]https://a/720.m3u8 or https://b/720.mp4,[1080p Ultra]https://c/1080.m3u8",
       {video("https://a/720.m3u8", 720, Hls), video("https://b/720.mp4", 720, Direct),
        video("https://c/1080.m3u8", 1080, Hls)}},
      // unreadable entries are left out, the others read
      {"https://x/no-label.mp4,[HD]https://x/no-digit.mp4,[99999999999p]https://x/big.mp4,[480p]https://x/480.mp4",
       {video("https://x/480.mp4", 480, Direct)}},
      // capitals are not ".mp4"; protocol-relative and other pieces are dropped
      {"[360p]https://x/A.MP4 or //x/rel.mp4 or ftp://x/f.mp4 or  http://x/plain ",
       {video("https://x/A.MP4", 360, Hls), video("http://x/plain", 360, Hls)}},
      // white space around entries, the first number inside the label
      {"  [Full HD 1080p] https://x/1.m3u8 ,\n[2K 1440p]https://x/2.m3u8",
       {video("https://x/1.m3u8", 1080, Hls), video("https://x/2.m3u8", 2, Hls)}},
      // a digit that is not ASCII
      {"[٧٢٠p]https://x/a.m3u8", {}},
      {"", {}},
      {",,,", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stream_list(kBase, c.text), c.videos) << c.text;
}

}  // namespace
}  // namespace korvel_parser::extractors::hdrezka
