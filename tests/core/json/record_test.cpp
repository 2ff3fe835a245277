/*
 * Checks how JSON text becomes typed records and how records are written back. Literal texts go
 * through from_json, and the result is compared with an expected record or, through one shared
 * helper, with the exact path, message, position and kind of the failure. Records can come as
 * objects or as positional arrays, and the tests follow the rules on defaults, optionals,
 * enumerations and flattened parts through both. The last tests compare the writers with one
 * another and read their output back. The record types come from the shared header, so a change to
 * a member there can alter the messages and columns expected here.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/core/json/records.hpp"

namespace {

using namespace korvel_core::json;

// One text that must be refused. The kind is syntax when the text itself cannot be read on and
// data when well-formed JSON does not fit the record; surplus elements in a positional array count
// as syntax.
struct Failure {
  std::string text;
  std::string detail;  // path, message and position, as a body rejection shows it
  ReadKind kind;
};

// A text that is wrongly accepted ends only this helper, since ASSERT_FALSE returns from the
// function it stands in; later cases of that table are not run, but the calling test goes on.
template <class T>
void expect_failures(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    auto r = from_json<T>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().detail(), c.detail) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
  }
}

constexpr auto data = ReadKind::data;
constexpr auto syntax = ReadKind::syntax;

// Builds long expected paths, such as 126 times `[0]` for deep nesting.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(JsonRecord, DebugModeForms) {
  const jt::DebugMode on{true};
  // Object and array forms must give the same record, and unknown keys are passed over wherever
  // they stand.
  for (const char* text : {R"({"on":true})", "[true]", " [ true ] ", "{\"on\":true}  \n\n  \n",
                           R"({"on":true,"x":{"a":[1,2]}})", R"({"x":null,"on":true,"y":[{}]})"}) {
    auto r = from_json<jt::DebugMode>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().detail();
    EXPECT_EQ(*r, on) << text;
  }
  // Keys match by case, so `On` does not fill `on`. A missing field is reported just before the
  // closing brace: `{"On":true}` has 11 bytes and fails at column 10. A repeated field is reported
  // at the end of the second key, column 15 here, before its value is read.
  expect_failures<jt::DebugMode>({
      {"[]", "invalid length 0, expected struct DebugMode with 1 element at line 1 column 1", data},
      {"[true,false]", "trailing characters at line 1 column 7", syntax},
      {"[true,]", "trailing comma at line 1 column 7", syntax},
      {"{}", "missing field `on` at line 1 column 1", data},
      {R"({"On":true})", "missing field `on` at line 1 column 10", data},
      {R"({"on":true,"on":false})", "duplicate field `on` at line 1 column 15", data},
      {R"({"on":"yes"})", R"(on: invalid type: string "yes", expected a boolean at line 1 column 11)", data},
      {R"({"on":null})", "on: invalid type: null, expected a boolean at line 1 column 10", data},
      {"null", "invalid type: null, expected struct DebugMode at line 1 column 4", data},
      {"true", "invalid type: boolean `true`, expected struct DebugMode at line 1 column 4", data},
      {R"("on")", R"(invalid type: string "on", expected struct DebugMode at line 1 column 4)", data},
      {"5", "invalid type: integer `5`, expected struct DebugMode at line 1 column 1", data},
      {R"({"on":true,"x":{"a":[1,2)", "x: EOF while parsing a list at line 1 column 24", syntax},
      {R"({"on":true} a)", "trailing characters at line 1 column 13", syntax},
      {"", "EOF while parsing a value at line 1 column 0", syntax},
      {R"({"on":true,})", "trailing comma at line 1 column 12", syntax},
  });
}

TEST(JsonRecord, NumberMessages) {
  // A whole number outside the member's range is an invalid value, while a fraction or another
  // JSON type is an invalid type. The written form decides: 1e2 equals 100 but is a floating point
  // number, so u32 refuses it, and -0 is refused for the same reason. Lists and objects are
  // reported before their opening bracket is taken, hence column 5 and not 6. 1e400 is a syntax
  // failure because the number cannot be read for a member of that type.
  expect_failures<jt::Numbers>({
      {R"({"a":256})", "a: invalid value: integer `256`, expected u8 at line 1 column 8", data},
      {R"({"b":65536})", "b: invalid value: integer `65536`, expected u16 at line 1 column 10", data},
      {R"({"c":-1})", "c: invalid value: integer `-1`, expected u32 at line 1 column 7", data},
      {R"({"c":4294967296})", "c: invalid value: integer `4294967296`, expected u32 at line 1 column 15", data},
      {R"({"c":1.5})", "c: invalid type: floating point `1.5`, expected u32 at line 1 column 8", data},
      {R"({"c":"5"})", R"(c: invalid type: string "5", expected u32 at line 1 column 8)", data},
      {R"({"c":1e2})", "c: invalid type: floating point `100.0`, expected u32 at line 1 column 8", data},
      {R"({"c":-0})", "c: invalid type: floating point `-0.0`, expected u32 at line 1 column 7", data},
      {R"({"c":true})", "c: invalid type: boolean `true`, expected u32 at line 1 column 9", data},
      {R"({"c":[1]})", "c: invalid type: sequence, expected u32 at line 1 column 5", data},
      {R"({"c":{}})", "c: invalid type: map, expected u32 at line 1 column 5", data},
      {R"({"c":"a\"b\\c"})", R"(c: invalid type: string "a\"b\\c", expected u32 at line 1 column 14)", data},
      {R"({"d":18446744073709551616})",
       "d: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 25", data},
      {R"({"d":-5})", "d: invalid value: integer `-5`, expected u64 at line 1 column 7", data},
      {R"({"e":2147483648})", "e: invalid value: integer `2147483648`, expected i32 at line 1 column 15", data},
      {R"({"e":-2147483649})", "e: invalid value: integer `-2147483649`, expected i32 at line 1 column 16", data},
      {R"({"f":9223372036854775808})",
       "f: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24", data},
      {R"({"g":"x"})", R"(g: invalid type: string "x", expected f32 at line 1 column 8)", data},
      {R"({"h":null})", "h: invalid type: null, expected f64 at line 1 column 9", data},
      {R"({"h":1e400})", "h: number out of range at line 1 column 10", syntax},
      {R"({"c":})", "c: expected value at line 1 column 6", syntax},
  });
  // The integer members here sit at a limit of their type, the last values accepted before the
  // failures above. The member h shows that a float member also takes a whole number.
  auto r = from_json<jt::Numbers>(
      R"({"a":255,"b":65535,"c":4294967295,"d":18446744073709551615,"e":-2147483648,)"
      R"("f":-9223372036854775808,"g":0.1,"h":5})");
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->c, 4294967295u);
  EXPECT_EQ(r->d, 18446744073709551615u);
  EXPECT_EQ(r->e, -2147483647 - 1);
  EXPECT_EQ(r->f, -9223372036854775807 - 1);
  EXPECT_EQ(r->g, 0.1f);
  EXPECT_EQ(r->h, 5.0);
  // A whole value in a float member is written with a fraction, so the 5 that was read comes back
  // as 5.0. The 32-bit 0.1 is written in its own short form.
  EXPECT_EQ(to_json(*r),
            R"({"a":255,"b":65535,"c":4294967295,"d":18446744073709551615,"e":-2147483648,)"
            R"("f":-9223372036854775808,"g":0.1,"h":5.0})");
  // A 32-bit member takes the 64-bit float read, rounded.
  EXPECT_EQ(from_json<jt::Numbers>(R"({"g":3.4028234663852886e38})")->g, 3.4028235e38f);
  // 0.30000001192092896 is 0.3f spelled out with 64-bit precision, so rounding must lead back to
  // the same float.
  EXPECT_EQ(from_json<jt::Numbers>(R"({"g":0.30000001192092896})")->g, 0.3f);
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; it lies halfway between two floats and
  // rounds to the even one, 16777216.
  EXPECT_EQ(from_json<jt::Numbers>(R"({"g":16777217})")->g, 16777216.0f);
}

TEST(JsonRecord, PathOfTheInnermostValue) {
  const std::string body = R"({"episodes":[{"id":"e1","title":"Episode one!!","num":1.5,"sources":[]}],)"
                           R"("id":"1","title":"t","description":"","poster":""})";
  // A missing field belongs to its object, so the path ends at episodes[2] and the message names
  // the field. In array form the path has indexes instead of names: episodes[0][3][0][3] is the
  // first episode, its sources, the first source, and that source's type.
  expect_failures<jt::Anime>({
      {body, "episodes[0].num: invalid type: floating point `1.5`, expected u32 at line 1 column 57", data},
      {R"({"id":"1","title":"t","description":"","poster":"","episodes":[)"
       R"({"id":"a","title":"","num":1,"sources":[]},{"id":"b","title":"","num":2,"sources":[]},)"
       R"({"id":"c","title":"","num":3}]})",
       "episodes[2]: missing field `sources` at line 1 column 177", data},
      {R"({"id":"1","title":"t","description":"","poster":"","episodes":[["e","",1,[["s","t","u","api"]]]]})",
       R"(episodes[0][3][0][3]: unknown variant `api`, expected `Api` or `Ssr` at line 1 column 92)", data},
  });
}

TEST(JsonRecord, OptionalsDefaultsAndTheArrayForm) {
  // Only genres has to be given; optional members may be null, as description is, or left out.
  auto meta = from_json<jt::Meta>(R"({"description":null,"genres":[]})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, jt::Meta{});
  // The array form takes members by position, with null standing for an empty optional.
  auto arr = from_json<jt::Meta>(R"([null,"d",2001,["a"]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (jt::Meta{std::nullopt, "d", 2001, {"a"}}));

  // A member with a default may be left off the end of the array; the first two have none, which
  // is why one element alone fails below.
  auto sub = from_json<jt::Subtitle>(R"(["u","l"])");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub, (jt::Subtitle{"u", "l", ""}));
  auto sub_obj = from_json<jt::Subtitle>(R"({"label":"l","url":"u"})");
  ASSERT_TRUE(sub_obj);
  EXPECT_EQ(*sub_obj, (jt::Subtitle{"u", "l", ""}));

  auto source = from_json<jt::Source>(R"({"id":"1","title":"t","url":"u","type":"Ssr"})");
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->videos.empty());
  // Both four and five elements are accepted, since only the last member, videos, has a default.
  EXPECT_TRUE(from_json<jt::Source>(R"(["1","t","u","Api"])"));
  EXPECT_TRUE(from_json<jt::Source>(R"(["1","t","u","Api",[]])"));

  auto video = from_json<jt::Video>(R"({"url":"u","quality":1,"type":"dash","headers":{"A":"1","A":"2"}})");
  ASSERT_TRUE(video);
  // Headers are a map, where a repeated key keeps its last value; a repeated record field would be
  // an error.
  EXPECT_EQ(video->headers.at("A"), "2");
  EXPECT_TRUE(video->subtitles.empty());

  // Three nulls fill the optional members, but genres is the fourth and has no default, so the
  // array is too short. The length error gives the number of elements read and the full number of
  // members.
  expect_failures<jt::Meta>({
      {R"({"poster":"x"})", "missing field `genres` at line 1 column 13", data},
      {"[null,null,null]", "invalid length 3, expected struct Meta with 4 elements at line 1 column 15", data},
      {R"({"genres":[1]})", "genres[0]: invalid type: integer `1`, expected a string at line 1 column 12", data},
      {R"({"genres":"a"})", R"(genres: invalid type: string "a", expected a sequence at line 1 column 13)", data},
      {R"({"genres":[],"year":2147483648})",
       "year: invalid value: integer `2147483648`, expected i32 at line 1 column 30", data},
  });
  // The surplus fourth element is reported at its first byte, column 15, without being read.
  expect_failures<jt::Subtitle>({
      {R"(["u"])", "invalid length 1, expected struct Subtitle with 3 elements at line 1 column 4", data},
      {R"(["u","l","ru","x"])", "trailing characters at line 1 column 15", syntax},
  });
  expect_failures<jt::Source>({
      {R"(["1","t","u"])", "invalid length 3, expected struct Source with 5 elements at line 1 column 12", data},
      {R"(["1","t","u","ssr"])", "[3]: unknown variant `ssr`, expected `Api` or `Ssr` at line 1 column 18", data},
  });
  // An empty map is fine for headers but leaving the key out is not. Inside a map the path goes on
  // with the key, as in headers.a.
  expect_failures<jt::Video>({
      {R"({"url":"u","quality":1,"type":"hls"})", "missing field `headers` at line 1 column 35", data},
      {R"({"url":"u","quality":1,"type":"hls","headers":{"a":1}})",
       "headers.a: invalid type: integer `1`, expected a string at line 1 column 52", data},
      {R"({"url":"u","quality":1,"type":"hls","headers":[]})",
       "headers: invalid type: sequence, expected a map at line 1 column 46", data},
  });
}

TEST(JsonRecord, ArrayFormDefaultsOnlyWhereGiven) {
  auto empty = from_json<jt::PlayerConfig>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, jt::PlayerConfig{});
  // The three elements given fill the first members, and the rest take their defaults. The third
  // has to be written out even though it is null: two elements fail below, although the object
  // form accepts no keys at all.
  auto partial = from_json<jt::PlayerConfig>(R"([null,true,null])");
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->hardware_decode);
  EXPECT_TRUE(partial->video_sync);
  EXPECT_EQ(partial->framegen.multiplier, 2u);
  // An empty object is a present value, so the optional is filled with a config made of defaults.
  auto upscaler = from_json<jt::PlayerConfig>(R"({"upscaler":{}})");
  ASSERT_TRUE(upscaler);
  ASSERT_TRUE(upscaler->upscaler);
  EXPECT_EQ(*upscaler->upscaler, jt::UpscalerConfig{});
  // Defaults apply member by member inside a nested record: setting enabled leaves multiplier at
  // 2.
  auto nested = from_json<jt::PlayerConfig>(R"({"framegen":{"enabled":true}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->framegen.multiplier, 2u);
  EXPECT_TRUE(nested->framegen.enabled);

  // Unknown variants are listed with "or" when there are two choices and with "one of" when there
  // are more. Variant texts match by case, so `auto` is not `Auto`.
  expect_failures<jt::PlayerConfig>({
      {"[]", "invalid length 0, expected struct PlayerConfig with 6 elements at line 1 column 1", data},
      {"[null,true]", "invalid length 2, expected struct PlayerConfig with 6 elements at line 1 column 10", data},
      {R"({"upscaler":{"gpu_backend":"auto"}})",
       "upscaler.gpu_backend: unknown variant `auto`, expected one of `Auto`, `TensorRt`, `DirectML`, `Cpu` "
       "at line 1 column 33",
       data},
      {R"({"framegen":{"engine":"x"}})",
       "framegen.engine: unknown variant `x`, expected `motion` or `rife` at line 1 column 25", data},
  });
}

TEST(JsonRecord, Enumerations) {
  // Reading accepts `motion` as another text for Rife, but writing knows one text for each
  // variant, so the record comes back with `rife`. Reading and writing again therefore changes
  // such a text.
  auto engine = from_json<jt::FrameGenConfig>(R"({"engine":"motion"})");
  ASSERT_TRUE(engine);
  EXPECT_EQ(to_json(*engine), R"({"enabled":false,"engine":"rife","multiplier":2})");
  // A variant may also be an object with the variant as its only key and null as its value.
  auto cpu = from_json<jt::GpuBackend>(R"({"Cpu": null})");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(*cpu, jt::GpuBackend::Cpu);
  EXPECT_EQ(*from_json<jt::StreamKind>(R"(  { "mpd" : null }  )"), jt::StreamKind::Mpd);

  // A value that is neither a string nor an object is a syntax failure here, `expected value` at
  // its first byte, not the invalid type other members report. In the object form an unknown
  // variant is refused at the end of its key, before the value is looked at. A second key is
  // refused as well, with the position still on the null before the comma: column 41.
  expect_failures<jt::Video>({
      {R"({"url":"u","quality":5,"type":3,"headers":{}})", "type: expected value at line 1 column 31", syntax},
      {R"({"url":"u","quality":5,"type":true,"headers":{}})", "type: expected value at line 1 column 31", syntax},
      {R"({"url":"u","quality":5,"type":null,"headers":{}})", "type: expected value at line 1 column 31", syntax},
      {R"({"url":"u","quality":5,"type":["hls"],"headers":{}})", "type: expected value at line 1 column 31", syntax},
      {R"({"url":"u","quality":5,"type":"Dash","headers":{}})",
       "type: unknown variant `Dash`, expected one of `hls`, `dash`, `direct`, `mpd` at line 1 column 36", data},
      {R"({"url":"u","quality":5,"type":{"mpd":1},"headers":{}})",
       "type.mpd: invalid type: integer `1`, expected unit at line 1 column 38", data},
      {R"({"url":"u","quality":5,"type":{"mpd":null,"hls":null},"headers":{}})",
       "type: expected value at line 1 column 41", syntax},
      {R"({"url":"u","quality":5,"type":{"mpd" null},"headers":{}})", "type: expected `:` at line 1 column 38", syntax},
      {R"({"url":"u","quality":5,"type":{"nope":null},"headers":{}})",
       "type: unknown variant `nope`, expected one of `hls`, `dash`, `direct`, `mpd` at line 1 column 37", data},
      {R"({"url":"u","quality":5,"type":{"mpd":null)", "type: EOF while parsing an object at line 1 column 41", syntax},
  });
  // The lower-case text is what counts, not the enumerator's name; at the top level there is no
  // path to show.
  expect_failures<jt::ImportMode>({
      {R"("keep")", "unknown variant `keep`, expected `merge` or `replace` at line 1 column 6", data},
      {R"("Merge")", "unknown variant `Merge`, expected `merge` or `replace` at line 1 column 7", data},
  });
  expect_failures<jt::FrameGenEngine>({
      {R"("RIFE")", "unknown variant `RIFE`, expected `motion` or `rife` at line 1 column 6", data},
  });

  // enum_text gives the text used in JSON and enum_name the enumerator's own name; enum_from_text
  // accepts only the former, so `Direct` finds nothing.
  EXPECT_EQ(enum_text(jt::StreamKind::Hls), "hls");
  EXPECT_EQ(enum_name(jt::StreamKind::Hls), "Hls");
  EXPECT_EQ(enum_from_text<jt::StreamKind>("direct"), jt::StreamKind::Direct);
  EXPECT_EQ(enum_from_text<jt::StreamKind>("Direct"), std::nullopt);
  EXPECT_EQ(enum_from_text<jt::FrameGenEngine>("motion"), jt::FrameGenEngine::Rife);
  // A number that belongs to no variant has an empty text.
  EXPECT_EQ(enum_text(static_cast<jt::StreamKind>(42)), "");
}

TEST(JsonRecord, InboxFile) {
  // Whitespace after the document is allowed, so a closing newline does no harm.
  auto empty = from_json<jt::Inbox>("{\"events\":[],\"unread\":0}\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, jt::Inbox{});
  // An unknown key such as version is skipped, and the known members are still filled.
  auto extra = from_json<jt::Inbox>(R"({"version":3,"events":[],"unread":2})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->unread, 2u);
  EXPECT_TRUE(from_json<jt::Inbox>("[[],0]"));
  const jt::Inbox full{{{7, "Фрирен", 1, 2, 1700000000}}, 1};
  auto back = from_json<jt::Inbox>(to_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  // Members are written in declared order and Cyrillic letters stay as they are, without escapes.
  EXPECT_EQ(to_json(full), R"({"events":[{"id":7,"title":"Фрирен","from":1,"to":2,"at":1700000000}],"unread":1})");

  // Two documents run together fail at the first byte of the second, column 25, since the first
  // takes 24 bytes. A repeated field is reported on the path of its object, events[0], not of the
  // field. The last case shows a positional array whose first element has to be the list of
  // events.
  expect_failures<jt::Inbox>({
      {R"({"events":[],"unread":0}{"events":[],"unread":0})", "trailing characters at line 1 column 25", syntax},
      {R"({"events":[]})", "missing field `unread` at line 1 column 12", data},
      {"[[]]", "invalid length 1, expected struct Inbox with 2 elements at line 1 column 3", data},
      {"[[],0,1]", "trailing characters at line 1 column 7", syntax},
      {R"({"events":[{"id":1,"title":"t","from":-1,"to":2,"at":0}],"unread":0})",
       "events[0].from: invalid value: integer `-1`, expected u32 at line 1 column 40", data},
      {R"({"events":[{"id":1,"title":"t","from":4294967296,"to":2,"at":0}],"unread":0})",
       "events[0].from: invalid value: integer `4294967296`, expected u32 at line 1 column 48", data},
      {R"({"events":[{"id":1,"title":"t","from":1,"to":2,"at":1.5}],"unread":0})",
       "events[0].at: invalid type: floating point `1.5`, expected i64 at line 1 column 55", data},
      {R"({"events":[{"id":1,"title":5,"from":1,"to":2,"at":1}],"unread":0})",
       "events[0].title: invalid type: integer `5`, expected a string at line 1 column 28", data},
      {R"({"events":[{"id":1,"title":"a","title":"b","from":1,"to":2,"at":1}],"unread":0})",
       "events[0]: duplicate field `title` at line 1 column 38", data},
      {R"({"events":[{"title":"a","from":1,"to":2}],"unread":0})",
       "events[0]: missing field `id` at line 1 column 39", data},
      {R"([{"events":[]}])", "[0]: invalid type: map, expected a sequence at line 1 column 1", data},
  });
}

TEST(JsonRecord, FlattenedImportBody) {
  // The members of data stand beside mode in one object, without a key of their own. Entries must
  // be given; mode, version and exported_at fall back to Merge, 1 and 0.
  auto only_entries = from_json<jt::ImportBody>(R"({"entries":[]})");
  ASSERT_TRUE(only_entries) << only_entries.error().detail();
  EXPECT_EQ(only_entries->mode, jt::ImportMode::Merge);
  EXPECT_EQ(only_entries->data.version, 1u);
  EXPECT_EQ(only_entries->data.exported_at, 0);

  // Keys may come in any order, an entry inside the flattened part may be positional, and the
  // unknown extra is read and dropped. Writing puts mode first and the members of data after it.
  auto replace = from_json<jt::ImportBody>(
      R"({"version":2,"entries":[[3,"n","r","k"]],"mode":"replace","extra":{"deep":[1,{"x":null}]},"exported_at":-5})");
  ASSERT_TRUE(replace) << replace.error().detail();
  EXPECT_EQ(replace->mode, jt::ImportMode::Replace);
  EXPECT_EQ(replace->data, (jt::Export{2, -5, {{3, "n", "r", "k"}}}));
  EXPECT_EQ(to_json(*replace), R"({"mode":"replace","version":2,"exported_at":-5,"entries":[{"id":3,"name":"n","russian":"r","kind":"k"}]})");

  // A record with a flattened part has no array form and refuses one at column 0, before taking a
  // byte. In the deepest case the object is level 1, so the 127th bracket would be level 128: 11
  // bytes come before the brackets, giving column 138, and the path has 126 indexes because the
  // last bracket was never entered.
  expect_failures<jt::ImportBody>({
      {R"({"mode":"merge"})", "missing field `entries` at line 1 column 15", data},
      {R"({"mode":"keep","entries":[]})",
       "mode: unknown variant `keep`, expected `merge` or `replace` at line 1 column 14", data},
      {"[]", "invalid type: sequence, expected struct ImportBody at line 1 column 0", data},
      {R"(["merge",1,0,[]])", "invalid type: sequence, expected struct ImportBody at line 1 column 0", data},
      {R"({"mode":"merge","mode":"merge"})", "duplicate field `mode` at line 1 column 22", data},
      // Failures of the flattened part have no path and stand at the end of the object.
      {R"({"entries":[],"version":"x"})", R"(invalid type: string "x", expected u32 at line 1 column 27)", data},
      {R"({"entries":[],"entries":[]})", "duplicate field `entries` at line 1 column 26", data},
      {R"({"entries":[{"id":1}]})", "missing field `name` at line 1 column 21", data},
      {R"({"entries":[{"id":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 22", data},
      {R"({"entries":{}})", "invalid type: map, expected a sequence at line 1 column 13", data},
      // While buffering, syntax, budget and number range are checked where they stand.
      {R"({"entries":[1,]})", "entries: trailing comma at line 1 column 15", syntax},
      {R"({"entries":[],"x":1e999})", "x: number out of range at line 1 column 23", syntax},
      {R"({"entries":[],"x":[[tru]]})", "x[0][0]: expected ident at line 1 column 24", syntax},
      {"{\"entries\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "entries" + repeat("[0]", 126) + ": recursion limit exceeded at line 1 column 138", syntax},
  });
}

TEST(JsonRecord, FlattenedCatalogDetailsRoundTrip) {
  jt::CatalogDetails d;
  // The summary is filled by position, so the order of these values has to follow its declaration.
  d.summary = {57, "Frieren", "Фрирен", "Фрирен", "p", "pf", "tv", 9.1f, "ongoing", 28, 12, 2023};
  d.description = "desc";
  d.genres = {{1, "Adventure", "Приключения", "genre"}};
  d.english = {"Frieren: Beyond Journey's End"};
  d.duration = 24;
  d.url = "https://shikimori.one/animes/57";
  const std::string text = to_json(d);
  auto back = from_json<jt::CatalogDetails>(text);
  ASSERT_TRUE(back) << back.error().detail();
  EXPECT_EQ(*back, d);

  // The same keys in another order.
  auto shuffled = from_json<jt::CatalogDetails>(
      R"({"url":"u","duration":null,"english":[],"genres":[],"description":"","year":null,"episodes_aired":0,)"
      R"("episodes":0,"status":null,"score":7,"kind":null,"poster_full":"","poster":"","title":"t","russian":"",)"
      R"("name":"n","id":1})");
  ASSERT_TRUE(shuffled) << shuffled.error().detail();
  // A whole number is accepted for the 32-bit score and is written back with a fraction.
  EXPECT_EQ(shuffled->summary.score, 7.0f);
  EXPECT_EQ(to_json(shuffled->summary.score), "7.0");

  // Going through a Value allows one key to be removed from otherwise complete text, so genres is
  // the only thing that can be missing.
  Value without = to_value(d);
  without.as_object()->erase("genres");
  const std::string no_genres = to_json(without);
  expect_failures<jt::CatalogDetails>({
      {"[]", "invalid type: sequence, expected struct CatalogDetails at line 1 column 0", data},
  });
  auto missing_genres = from_json<jt::CatalogDetails>(no_genres);
  ASSERT_FALSE(missing_genres);
  EXPECT_EQ(missing_genres.error().message, "missing field `genres`");
  // The record's own required members are present here; id belongs to the flattened summary, which
  // is checked too.
  auto missing_id = from_json<jt::CatalogDetails>(R"({"description":"","genres":[],"english":[],"url":""})");
  ASSERT_FALSE(missing_id);
  EXPECT_EQ(missing_id.error().message, "missing field `id`");
  // Other required members are missing as well, but the repeated key is what gets reported.
  auto twice = from_json<jt::CatalogDetails>(R"({"title":"a","title":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `title`");
}

TEST(JsonRecord, PairsOfTexts) {
  // Headers here are a list of pairs, not a map, so their order is kept; app_id is not in the text
  // and takes its default.
  auto ok = from_json<jt::Settings>(R"({"headers":[["Referer","https://a/"],["X","y"]]})");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->headers.size(), 2u);
  EXPECT_EQ(ok->headers[1], (std::pair<std::string, std::string>{"X", "y"}));
  EXPECT_EQ(ok->app_id, "1234567890123456789");
  // A pair needs exactly two elements. Too few is a data failure with the length found, while a
  // third is a syntax failure at its first byte, as with records in array form.
  expect_failures<jt::Settings>({
      {R"({"headers":[["a"]]})", "headers[0]: invalid length 1, expected a tuple of size 2 at line 1 column 16", data},
      {R"({"headers":[[]]})", "headers[0]: invalid length 0, expected a tuple of size 2 at line 1 column 13", data},
      {R"({"headers":[["a","b","c"]]})", "headers[0]: trailing characters at line 1 column 22", syntax},
      {R"({"headers":[["a","b",]]})", "headers[0]: trailing comma at line 1 column 22", syntax},
      {R"({"headers":[[1,"b"]]})", "headers[0][0]: invalid type: integer `1`, expected a string at line 1 column 14", data},
      {R"({"headers":["ab"]})", R"(headers[0]: invalid type: string "ab", expected a tuple of size 2 at line 1 column 16)", data},
      {R"({"headers":{}})", "headers: invalid type: map, expected a sequence at line 1 column 11", data},
      {R"({"app_id":1234})", "app_id: invalid type: integer `1234`, expected a string at line 1 column 14", data},
  });
}

TEST(JsonRecord, RenameCheckObjectOnlyAndValueMembers) {
  auto range = from_json<jt::Range>(R"({"to":5,"from":1})");
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (jt::Range{1, 5}));
  // The check on the range runs once the record is complete, so its failure stands after the
  // closing bracket: `[3,2]` fails at column 5, its full length. A missing field is reported one
  // byte earlier, before the brace.
  expect_failures<jt::Range>({
      {R"({"from":1,"to_":2})", "missing field `to` at line 1 column 17", data},
      {R"({"from":3,"to":2})", "range ends before it begins at line 1 column 17", data},
      {R"([3,2])", "range ends before it begins at line 1 column 5", data},
  });
  expect_failures<jt::ObjectOnly>({
      {R"(["a"])", "invalid type: sequence, expected struct ObjectOnly at line 1 column 0", data},
  });
  // A Value member takes any JSON as it is; its keys come back in byte order, so a stands before
  // b.
  auto with = from_json<jt::WithValue>(R"({"url":"u","extra":{"b":[1,2.5,"x"],"a":null}})");
  ASSERT_TRUE(with);
  EXPECT_EQ(to_json(*with), R"({"url":"u","extra":{"a":null,"b":[1,2.5,"x"]}})");
  // An explicit null is a value and satisfies the member; leaving the key out does not.
  EXPECT_TRUE(from_json<jt::WithValue>(R"({"url":"u","extra":null})"));
  expect_failures<jt::WithValue>({
      {R"({"url":"u"})", "missing field `extra` at line 1 column 10", data},
  });
  EXPECT_EQ(record_name<jt::Video>(), "Video");
  EXPECT_EQ(record_name<jt::CatalogDetails>(), "CatalogDetails");
}

// write_sorted gives the text of the record's Value, whatever the members: renamed keys, members
// left out when empty, enumerations (also one that is no variant), optional and nested records,
// maps, lists, and 32-bit floats, whose own text differs from their Value's.
template <class T>
std::string sorted_text(const T& v) {
  std::string out;
  // The writer puts its output into out, which has to outlive it.
  Writer w(out);
  write_sorted(w, v);
  return out;
}
// The record's text written both ways.
struct BothWays {
  // Both texts are made at construction, so the record itself need not be kept.
  std::string sorted;
  std::string through_value;
  // The constructor is not explicit, so one array can be filled from records of different types,
  // each converted on the spot.
  template <class T>
  BothWays(const T& v) : sorted(sorted_text(v)) {
    Writer(through_value).value(to_value(v));
  }
};

TEST(JsonRecord, SortedWritingIsTheTextOfTheValue) {
  jt::Video video{"https://cdn/x.m3u8", 720, jt::StreamKind::Direct, {{"b", "2"}, {"a", "1"}}, {{"s", "Русские", "ru"}}};
  jt::PlayerConfig player;
  player.upscaler = jt::UpscalerConfig{false, jt::GpuBackend::Cpu, 4, {"b", "a"}};
  player.audio_device = "hw:0 \"кухня\"\n";
  // SourceKind 9 is no variant and still has to give the same text both ways. 0.1f widened to 64
  // bits is 0.10000000149011612, so a sorted writer that printed the float's own 0.1 would differ
  // from the Value here.
  const BothWays cases[] = {
      jt::Numbers{1, 2, 3, 18446744073709551615u, -5, -6, 0.1f, -1e-300},
      jt::CatalogItem{7, "n", "р", "t", "", "", std::nullopt, 8.1f, "ongoing", 12, 0, -5},
      jt::CatalogItem{},
      video,
      jt::Source{"7", "Kodik", "u", jt::SourceKind::Ssr, {}},
      jt::Source{"7", "", "", static_cast<jt::SourceKind>(9), {video}},
      player,
      jt::PlayerConfig{},
      jt::Range{1, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sorted, c.through_value);
  // The forms themselves, for two of them.
  EXPECT_EQ(sorted_text(jt::Range{1, 5}), R"({"from":1,"to":5})");
  EXPECT_EQ(to_json(jt::Range{1, 5}), R"({"from":1,"to":5})") << "a sorted record writes itself so";
  // Type comes before url although the record declares them the other way round, and the empty
  // videos list is left out.
  EXPECT_EQ(sorted_text(jt::Source{"7", "K", "u", jt::SourceKind::Ssr, {}}),
            R"({"id":"7","title":"K","type":"Ssr","url":"u"})");
}

// Every record written, then read back in both forms, gives the same record.
TEST(JsonRecord, RoundTripsObjectAndPositional) {
  jt::Video v{"https://cdn/x.m3u8", 720, jt::StreamKind::Direct, {{"Origin", "https://s"}}, {{"s", "Русские", "ru"}}};
  jt::Source s{"7", "Kodik", "https://kodik/x", jt::SourceKind::Api, {v}};
  jt::Anime a{"a1", "T", "D", "P", {{"e1", "Серия 1", 1, {s}}, {"e2", "", 2, {}}}};
  const std::string object = to_json(a);
  auto from_object = from_json<jt::Anime>(object);
  ASSERT_TRUE(from_object) << from_object.error().detail();
  EXPECT_EQ(*from_object, a);

  // Positions follow the declared order of the members. Headers remain an object even here because
  // they are a map and not a record, and the second episode has an empty list of sources.
  const std::string positional =
      R"(["a1","T","D","P",[["e1","Серия 1",1,[["7","Kodik","https://kodik/x","Api",)"
      R"([["https://cdn/x.m3u8",720,"direct",{"Origin":"https://s"},[["s","Русские","ru"]]]]]]],)"
      R"(["e2","",2,[]]]])";
  auto from_positional = from_json<jt::Anime>(positional);
  ASSERT_TRUE(from_positional) << from_positional.error().detail();
  EXPECT_EQ(*from_positional, a);
  // Both forms must lead to one record, so writing the positional one gives the object text again.
  EXPECT_EQ(to_json(*from_positional), object);

  // 0.25 has an exact binary form, so the 32-bit member compares equal after the trip; the records
  // stand in a plain list to show that from_json also takes a vector at the top level.
  const std::vector<jt::Numbers> numbers{{1, 2, 3, 4, -5, -6, 0.25f, -1e-300}};
  auto nums = from_json<std::vector<jt::Numbers>>(to_json(numbers));
  ASSERT_TRUE(nums);
  EXPECT_EQ(*nums, numbers);
  auto nums_positional = from_json<std::vector<jt::Numbers>>("[[1,2,3,4,-5,-6,0.25,-1e-300]]");
  ASSERT_TRUE(nums_positional);
  EXPECT_EQ(*nums_positional, numbers);
}

}  // namespace
