// The site records' JSON form: what the routes answer and the metadata cache keeps and reads back.
#include "parser/extractors/site_records.hpp"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_parser;

// Reads text that is expected to be valid. A refusal is recorded as a test failure showing the
// input and the error, and the caller then gets T{}, so T must be default-constructible. The test
// goes on after that, but a default value that happens to match the expectation can't turn it
// green again.
template <class T>
T read_ok(std::string_view text) {
  auto read = json::from_json<T>(text);
  EXPECT_TRUE(read) << text << "\n  -> " << (read ? std::string() : read.error().text());
  return read ? *read : T{};
}

// Subtitles stay empty on purpose: the write test below expects them to appear as "subtitles":[],
// and full_anime adds its own to a copy.
Video hls_video() {
  Video v;
  v.url = "https://cdn.example/master.m3u8";
  v.quality = 720;
  v.type = StreamKind::Hls;
  v.headers = {{"Referer", "https://site.example/"}};
  return v;
}

// A title that reaches every record and every kind of value.
Anime full_anime() {
  // The value mixes filled and empty parts: a subtitle without a language, a video without
  // headers, a source without videos, and an episode with neither title nor sources. Quotes, a
  // newline, a tab, a backslash and Cyrillic text exercise the escaping.
  // ArrayFormReadsLikeTheObjectForm spells this same value out by hand, so a change here has to be
  // repeated there.
  Video with_subs = hls_video();
  with_subs.subtitles = {{"https://cdn.example/ru.vtt", "Русские", "ru"}, {"https://cdn.example/x.ass", "Надписи", ""}};
  Video direct{"https://cdn.example/ep.mp4", 1080, StreamKind::Direct, {}, {}};
  Source resolved{"s1", "AniDub", "https://kodik.example/seria/1", SourceKind::Api, {with_subs, direct}};
  // With no videos this source is written without its "videos" key, so the round trip also covers
  // reading that key's absence.
  Source unresolved{"s2", "Плеер \"Sibnet\"", "https://video.sibnet.example/shell.php?videoid=1", SourceKind::Ssr, {}};
  return Anime{"title-42",
               "Стальной алхимик",
               "Line one\nline two\ttab \\ back",
               "https://site.example/poster.jpg",
               {Episode{"ep-1", "Серия 1", 1, {resolved, unresolved}}, Episode{"ep-2", "", 2, {}}}};
}

// An absent "videos" key and an empty list mean the same thing, which is why the short text must
// read back equal to the record it came from.
TEST(SiteRecordsWrite, SourceLeavesOutAnEmptyVideoListAndNothingElse) {
  Source bare{"s2", "Sibnet", "https://video.sibnet.example/x", SourceKind::Ssr, {}};
  const std::string text = json::to_json(bare);
  EXPECT_EQ(text, R"({"id":"s2","title":"Sibnet","url":"https://video.sibnet.example/x","type":"Ssr"})");
  EXPECT_EQ(read_ok<Source>(text), bare);

  // Once there is a video the key appears, last in the object. The omission rule belongs to the
  // source's list alone: the video inside still writes its own empty subtitles as [].
  Source with_video = bare;
  with_video.videos = {hls_video()};
  EXPECT_EQ(json::to_json(with_video),
            R"({"id":"s2","title":"Sibnet","url":"https://video.sibnet.example/x","type":"Ssr",)"
            R"("videos":[{"url":"https://cdn.example/master.m3u8","quality":720,"type":"hls",)"
            R"("headers":{"Referer":"https://site.example/"},"subtitles":[]}]})");
}

// Compares whole texts, so key order and the absence of spaces are fixed as well as the values. An
// unset optional becomes null, an empty string "", an empty list [] and an empty map {}.
TEST(SiteRecordsWrite, EmptyValuesAreWrittenNotLeftOut) {
  EXPECT_EQ(json::to_json(Meta{}), R"({"poster":null,"description":null,"year":null,"genres":[]})");
  EXPECT_EQ(json::to_json(Meta{"https://p.example/a.jpg", "Описание", -5, {"Экшен", "Drama"}}),
            R"({"poster":"https://p.example/a.jpg","description":"Описание","year":-5,"genres":["Экшен","Drama"]})");
  // Zero is a value like others here: a quality of 0 is written as 0, not as null and not dropped.
  EXPECT_EQ(json::to_json(Video{"u", 0, StreamKind::Mpd, {}, {}}),
            R"({"url":"u","quality":0,"type":"mpd","headers":{},"subtitles":[]})");
  EXPECT_EQ(json::to_json(Subtitle{"u", "l", ""}), R"({"url":"u","label":"l","lang":""})");
  // 4294967295 is the largest 32-bit unsigned number. Passing through a signed 32-bit type on the
  // way out would turn it into -1.
  EXPECT_EQ(json::to_json(Episode{"e", "", 4294967295u, {}}), R"({"id":"e","title":"","num":4294967295,"sources":[]})");
  EXPECT_EQ(json::to_json(Anime{}), R"({"id":"","title":"","description":"","poster":"","episodes":[]})");
}

// Search and Ongoing are separate types, so their values can't be compared directly; their texts
// can. Comparing with each other shows they agree, and comparing with a literal shows what they
// agree on, so a change made to both at once is still caught.
TEST(SiteRecordsWrite, OngoingAndSearchListsOfTheSameContentAreTheSameBytes) {
  // The poster is unset while the other fields are filled, so one record shows null next to real
  // values.
  const Meta meta{std::nullopt, "d", 2024, {"g"}};
  const std::vector<Search> hits{{"1", "A", meta}, {"2", "Б", Meta{}}};
  const std::vector<Ongoing> airing{{"1", "A", meta}, {"2", "Б", Meta{}}};
  EXPECT_EQ(json::to_json(hits), json::to_json(airing));
  EXPECT_EQ(json::to_json(hits),
            R"([{"id":"1","title":"A","meta":{"poster":null,"description":"d","year":2024,"genres":["g"]}},)"
            R"({"id":"2","title":"Б","meta":{"poster":null,"description":null,"year":null,"genres":[]}}])");
}

TEST(SiteRecordsWrite, TextsUseMinimalEscapesAndRawUtf8) {
  const Subtitle s{"https://x.example/a/b.vtt", "q\"b\\t\tc\x01/é", "ru"};
  EXPECT_EQ(json::to_json(s), R"({"url":"https://x.example/a/b.vtt","label":"q\"b\\t\tc\u0001/é","lang":"ru"})");
  EXPECT_EQ(read_ok<Subtitle>(json::to_json(s)), s);
}

// Relies on the records' own equality, so a field left out of both the comparison and the JSON
// would pass unnoticed here; the literal texts in the write tests cover that side.
TEST(SiteRecordsRoundTrip, EveryRecordReadsBackEqual) {
  const Anime anime = full_anime();
  EXPECT_EQ(read_ok<Anime>(json::to_json(anime)), anime);
  EXPECT_EQ(read_ok<std::vector<Episode>>(json::to_json(anime.episodes)), anime.episodes);
  // The years in this test are the two ends of the signed 32-bit range, -2147483648 here and
  // 2147483647 in the airing list. The second hit has an empty meta, so nulls make the trip as
  // well.
  const std::vector<Search> hits{{"1", "A", {"p", "d", -2147483648, {"a", "b"}}}, {"2", "B", {}}};
  EXPECT_EQ(read_ok<std::vector<Search>>(json::to_json(hits)), hits);
  const std::vector<Ongoing> airing{{"x", "Y", {std::nullopt, std::nullopt, 2147483647, {}}}};
  EXPECT_EQ(read_ok<std::vector<Ongoing>>(json::to_json(airing)), airing);
}

// A stream kind has two texts: the lower-case one used in JSON and the capitalised one from
// enum_name. Mixing them up would break reading, since the wire text is matched by exact case, as
// the refusals below show.
TEST(SiteRecordsRoundTrip, EveryStreamKindKeepsItsWireTextAndDisplayName) {
  struct Row {
    StreamKind kind;
    const char* wire;
    const char* display;
  };
  for (const Row& row : {Row{StreamKind::Hls, "hls", "Hls"}, Row{StreamKind::Dash, "dash", "Dash"},
                         Row{StreamKind::Direct, "direct", "Direct"}, Row{StreamKind::Mpd, "mpd", "Mpd"}}) {
    SCOPED_TRACE(row.wire);
    EXPECT_EQ(json::enum_text(row.kind), row.wire);
    EXPECT_EQ(json::enum_name(row.kind), row.display);
    EXPECT_EQ(json::to_json(row.kind), std::string("\"") + row.wire + "\"");
    EXPECT_EQ(read_ok<StreamKind>(json::to_json(row.kind)), row.kind);
    // A kind may also come as an object with the wire text as its one key and null as the value,
    // for example {"hls":null}. Writing always gives the plain string for these four kinds, as the
    // check two lines up shows.
    EXPECT_EQ(read_ok<StreamKind>(std::string("{\"") + row.wire + "\":null}"), row.kind);
  }
  // Source kinds go by capitalised texts in JSON, unlike stream kinds.
  EXPECT_EQ(json::to_json(SourceKind::Api), R"("Api")");
  EXPECT_EQ(read_ok<SourceKind>(R"("Ssr")"), SourceKind::Ssr);
  // Spaces around the object and its colon make no difference.
  EXPECT_EQ(read_ok<SourceKind>(R"( {"Api" : null} )"), SourceKind::Api);
}

// The positional form: the fields' values in declaration order, nested records in either form.
TEST(SiteRecordsRead, ArrayFormReadsLikeTheObjectForm) {
  // The expected value is the same one the round trip uses, so both forms are held to one record.
  const Anime anime = full_anime();
  // The forms are mixed at several depths. The first episode, its sources and the first video are
  // arrays; the second subtitle, the second video and the second episode are objects inside those
  // arrays. Trailing elements with a default may be left off: the second source stops after "Ssr",
  // so its videos are empty. The subtitle object lacks "lang" and the video object lacks
  // "subtitles" for the same reason.
  const std::string positional =
      R"(["title-42","Стальной алхимик","Line one\nline two\ttab \\ back","https://site.example/poster.jpg",[)"
      R"(["ep-1","Серия 1",1,[)"
      R"(["s1","AniDub","https://kodik.example/seria/1","Api",[)"
      R"(["https://cdn.example/master.m3u8",720,"hls",{"Referer":"https://site.example/"},)"
      R"([["https://cdn.example/ru.vtt","Русские","ru"],{"url":"https://cdn.example/x.ass","label":"Надписи"}]],)"
      R"({"url":"https://cdn.example/ep.mp4","quality":1080,"type":{"direct":null},"headers":{}}]],)"
      R"(["s2","Плеер \"Sibnet\"","https://video.sibnet.example/shell.php?videoid=1","Ssr"]]],)"
      R"({"id":"ep-2","title":"","num":2,"sources":[]}]])";
  EXPECT_EQ(read_ok<Anime>(positional), anime);

  const Search search{"7", "Хвост феи", {std::nullopt, std::nullopt, std::nullopt, {"Приключения"}}};
  // An array has no keys to tell fields apart, so the three unset fields need a null each to keep
  // the genres in fourth place.
  EXPECT_EQ(read_ok<Search>(R"(["7","Хвост феи",[null,null,null,["Приключения"]]])"), search);
  // The outer array form doesn't bind the nested record: meta is an object here and may leave its
  // optional keys out.
  EXPECT_EQ(read_ok<Ongoing>(R"(["7","Хвост феи",{"genres":["Приключения"]}])").meta, search.meta);
  // Subtitle, Video and Source each accept an array one element short, because their last field
  // has a default. The Source line gives its empty list in full, which must yield the same as
  // leaving it off.
  EXPECT_EQ(read_ok<Subtitle>(R"(["https://x/a.vtt","RU"])"), (Subtitle{"https://x/a.vtt", "RU", ""}));
  EXPECT_EQ(read_ok<Video>(R"(["u",480,"dash",{}])"), (Video{"u", 480, StreamKind::Dash, {}, {}}));
  EXPECT_EQ(read_ok<Source>(R"(["i","t","u","Api",[]])"), (Source{"i", "t", "u", SourceKind::Api, {}}));
}

TEST(SiteRecordsRead, MissingKeysTakeTheirDefaultsOnlyWhereTheRecordHasThem) {
  // A null description and the absent poster and year all end up unset. The genres have to be
  // present even when empty; the refusal table holds the opposite case.
  EXPECT_EQ(read_ok<Meta>(R"({"description":null,"genres":[]})"), Meta{});
  // The keys are given in another order than the fields are declared, which object form allows.
  EXPECT_EQ(read_ok<Subtitle>(R"({"label":"L","url":"U"})"), (Subtitle{"U", "L", ""}));
  EXPECT_EQ(read_ok<Video>(R"({"url":"u","quality":1,"type":"hls","headers":{}})").subtitles.size(), 0u);
  EXPECT_EQ(read_ok<Source>(R"({"id":"i","title":"t","url":"u","type":"Ssr"})").videos.size(), 0u);
}

TEST(SiteRecordsRead, UnknownKeysAreSkippedWhateverTheyHold) {
  // The filler nests arrays and objects, includes null and ends in a number with a fraction and an
  // exponent, so a reader that skipped just one token would lose its place and misread the keys
  // that follow.
  const std::string junk = R"("extra":{"a":[1,{"b":null}],"c":"d"},"more":[[],{}],"n":-1.5e3)";
  // The filler goes in the middle here, at the front for Meta and at the end for the others, so
  // skipping is tried before, between and after known keys.
  EXPECT_EQ(read_ok<Subtitle>(R"({"url":"u",)" + junk + R"(,"label":"l"})"), (Subtitle{"u", "l", ""}));
  EXPECT_EQ(read_ok<Meta>("{" + junk + R"(,"genres":["g"]})").genres, std::vector<std::string>{"g"});
  EXPECT_EQ(read_ok<Episode>(R"({"id":"e","title":"t","num":3,"sources":[],)" + junk + "}").num, 3u);
  // The filler sits in the nested meta and again in the outer record. Its keys repeat across the
  // two objects but not within either.
  EXPECT_EQ(read_ok<Search>(R"({"id":"1","title":"t","meta":{"genres":[],)" + junk + "}," + junk + "}").id, "1");
  EXPECT_EQ(read_ok<Anime>(R"({"id":"a","title":"t","description":"","poster":"","episodes":[],)" + junk + "}").id, "a");
  EXPECT_EQ(read_ok<Source>(R"({"id":"s","title":"t","url":"u","type":"Api",)" + junk + "}").id, "s");
  EXPECT_EQ(read_ok<Video>(R"({"url":"u","quality":1,"type":"hls","headers":{},)" + junk + "}").url, "u");
}

TEST(SiteRecordsRead, ARepeatedHeaderKeepsItsLastValue) {
  const Video v = read_ok<Video>(
      R"({"url":"u","quality":720,"type":"hls","headers":{"Referer":"https://a/","Origin":"o","Referer":"https://b/"}})");
  EXPECT_EQ(v.headers, (std::map<std::string, std::string>{{"Origin", "o"}, {"Referer", "https://b/"}}));
}

// One row of the refusal table. The read is held as a function without the record type in its
// signature, so rows for different records fit in one array.
struct Refusal {
  const char* what;
  std::function<std::optional<json::ReadError>()> read;
  std::string message;
  // Rows name a kind only when it is syntax; the default covers text that is well-formed JSON but
  // doesn't fit the record.
  json::ReadKind kind = json::ReadKind::data;
};

// Wraps a read of T so that it yields the error, or nothing when the text was accepted. The
// reading happens when the row is run, not when the table is built.
template <class T>
std::function<std::optional<json::ReadError>()> reading(std::string text) {
  // The text is captured by copy because the parameter is gone by the time the table loop calls
  // the function.
  return [text] {
    auto read = json::from_json<T>(text);
    return read ? std::nullopt : std::optional<json::ReadError>(read.error());
  };
}

TEST(SiteRecordsRead, RefusesWhatTheFormDoesNotAllow) {
  const std::string meta = R"({"genres":[]})";
  // Messages are matched in full, so they are part of what callers can rely on. Some distinctions:
  // 4294967296 is an integer one past the range and gives "invalid value", while 1.0 is a float
  // and gives "invalid type" although it is whole; 1e3 counts as a float too and is reported as
  // 1000.0. A short array names the record's full field count, so a subtitle array of one says 3
  // elements though two would do. An array with too many elements is a syntax error, "trailing
  // characters", not a length error.
  const Refusal table[] = {
      {"video without headers", reading<Video>(R"({"url":"u","quality":1,"type":"hls"})"), "missing field `headers`"},
      {"meta without genres", reading<Meta>(R"({"poster":"x"})"), "missing field `genres`"},
      {"episode without sources", reading<Episode>(R"({"id":"e","title":"t","num":1})"), "missing field `sources`"},
      {"search without meta", reading<Search>(R"({"id":"1","title":"t"})"), "missing field `meta`"},
      {"anime without poster", reading<Anime>(R"({"id":"a","title":"t","description":"","episodes":[]})"),
       "missing field `poster`"},
      {"source without type", reading<Source>(R"({"id":"i","title":"t","url":"u","videos":[]})"), "missing field `type`"},
      {"subtitle without label", reading<Subtitle>(R"({"url":"u","lang":"ru"})"), "missing field `label`"},
      {"repeated key", reading<Subtitle>(R"({"url":"a","label":"l","url":"b"})"), "duplicate field `url`"},
      {"repeated key in a nested record", reading<Search>(R"({"id":"1","title":"t","meta":{"genres":[],"genres":[]}})"),
       "duplicate field `genres`"},
      {"num too large", reading<Episode>(R"({"id":"e","title":"t","num":4294967296,"sources":[]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"num negative", reading<Episode>(R"({"id":"e","title":"t","num":-1,"sources":[]})"),
       "invalid value: integer `-1`, expected u32"},
      {"num with a fraction", reading<Episode>(R"({"id":"e","title":"t","num":1.0,"sources":[]})"),
       "invalid type: floating point `1.0`, expected u32"},
      {"num with an exponent", reading<Episode>(R"({"id":"e","title":"t","num":1e3,"sources":[]})"),
       "invalid type: floating point `1000.0`, expected u32"},
      {"quality as text", reading<Video>(R"({"url":"u","quality":"720","type":"hls","headers":{}})"),
       R"(invalid type: string "720", expected u32)"},
      {"year beyond i32", reading<Meta>(R"({"year":2147483648,"genres":[]})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"year as text", reading<Meta>(R"({"year":"2001","genres":[]})"), R"(invalid type: string "2001", expected i32)"},
      {"title null", reading<Search>(R"({"id":"1","title":null,"meta":)" + meta + "}"),
       "invalid type: null, expected a string"},
      {"genres not a list", reading<Meta>(R"({"genres":"Drama"})"), R"(invalid type: string "Drama", expected a sequence)"},
      {"genre not a text", reading<Meta>(R"({"genres":["a",1]})"), "invalid type: integer `1`, expected a string"},
      {"header value not a text", reading<Video>(R"({"url":"u","quality":1,"type":"hls","headers":{"A":1}})"),
       "invalid type: integer `1`, expected a string"},
      {"headers not an object", reading<Video>(R"({"url":"u","quality":1,"type":"hls","headers":[]})"),
       "invalid type: sequence, expected a map"},
      {"stream kind in another case", reading<Video>(R"({"url":"u","quality":1,"type":"Dash","headers":{}})"),
       "unknown variant `Dash`, expected one of `hls`, `dash`, `direct`, `mpd`"},
      {"stream kind by its display name", reading<StreamKind>(R"("Hls")"),
       "unknown variant `Hls`, expected one of `hls`, `dash`, `direct`, `mpd`"},
      {"source kind in lower case", reading<Source>(R"({"id":"i","title":"t","url":"u","type":"ssr"})"),
       "unknown variant `ssr`, expected `Api` or `Ssr`"},
      {"source kind in capitals", reading<SourceKind>(R"("API")"), "unknown variant `API`, expected `Api` or `Ssr`"},
      {"kind as a number", reading<SourceKind>("1"), "expected value", json::ReadKind::syntax},
      {"search array too short", reading<Search>(R"(["1","t"])"), "invalid length 2, expected struct Search with 3 elements"},
      {"search array too long", reading<Search>(R"(["1","t",)" + meta + R"(,"x"])"), "trailing characters",
       json::ReadKind::syntax},
      {"meta array without its optional elements", reading<Meta>(R"([null,null,null])"),
       "invalid length 3, expected struct Meta with 4 elements"},
      {"subtitle array of one", reading<Subtitle>(R"(["u"])"), "invalid length 1, expected struct Subtitle with 3 elements"},
      {"source array of three", reading<Source>(R"(["i","t","u"])"), "invalid length 3, expected struct Source with 5 elements"},
      {"video array of three", reading<Video>(R"(["u",1,"hls"])"), "invalid length 3, expected struct Video with 5 elements"},
      {"episode array of three", reading<Episode>(R"(["e","t",1])"), "invalid length 3, expected struct Episode with 4 elements"},
      {"anime array of four", reading<Anime>(R"(["a","t","d","p"])"), "invalid length 4, expected struct Anime with 5 elements"},
      {"ongoing array of one", reading<Ongoing>(R"(["1"])"), "invalid length 1, expected struct Ongoing with 3 elements"},
      {"video as a number", reading<Video>("5"), "invalid type: integer `5`, expected struct Video"},
      {"meta as text", reading<Meta>(R"("m")"), R"(invalid type: string "m", expected struct Meta)"},
      {"anime as null", reading<Anime>("null"), "invalid type: null, expected struct Anime"},
      {"episode as a flag", reading<Episode>("true"), "invalid type: boolean `true`, expected struct Episode"},
      {"source as text", reading<Source>(R"("s")"), R"(invalid type: string "s", expected struct Source)"},
      {"subtitle as a number", reading<Subtitle>("1.5"), "invalid type: floating point `1.5`, expected struct Subtitle"},
      {"search as null", reading<Search>("null"), "invalid type: null, expected struct Search"},
      {"ongoing as null", reading<Ongoing>("null"), "invalid type: null, expected struct Ongoing"},
      {"a bad element fails the whole list",
       reading<std::vector<Search>>(R"([{"id":"1","title":"t","meta":{"genres":[]}},{"id":"2","title":"t"}])"),
       "missing field `meta`"},
  };
  for (const Refusal& row : table) {
    SCOPED_TRACE(row.what);
    // The row's text is read here, under the trace that names the row in any failure message.
    const auto error = row.read();
    // An accepted text ends the whole test at this row, since there is no error to compare and the
    // lines below would read an empty optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, row.message);
    EXPECT_EQ(error->kind, row.kind);
  }
}

// The accepted side of the limits in the refusal table: 4294967295 passes where 4294967296 fails,
// and 0 passes where -1 fails.
TEST(SiteRecordsRead, NumbersAtTheEdgesOfTheirRange) {
  EXPECT_EQ(read_ok<Episode>(R"({"id":"e","title":"t","num":4294967295,"sources":[]})").num, 4294967295u);
  EXPECT_EQ(read_ok<Episode>(R"({"id":"e","title":"t","num":0,"sources":[]})").num, 0u);
  EXPECT_EQ(read_ok<Meta>(R"({"year":-2147483648,"genres":[]})").year, std::optional<std::int32_t>(-2147483648));
  EXPECT_EQ(read_ok<Meta>(R"({"year":null,"genres":[]})").year, std::nullopt);
}

TEST(SiteRecordsRead, AFailureNamesWhereItLies) {
  // The first episode is valid and the fault is in the second, so the path has to carry a real
  // index. Counting starts at 0, which gives episodes[1].
  auto read = json::from_json<Anime>(
      R"({"id":"a","title":"t","description":"","poster":"","episodes":[{"id":"1","title":"","num":1,"sources":[]},)"
      R"({"id":"2","title":"","num":1.5,"sources":[]}]})");
  ASSERT_FALSE(read);
  // The path is kept apart from the message, which reads the same wherever the bad number lies.
  EXPECT_EQ(read.error().path_text(), "episodes[1].num");
  EXPECT_EQ(read.error().message, "invalid type: floating point `1.5`, expected u32");
}

}  // namespace
