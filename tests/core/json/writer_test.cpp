/*
 * Pins the exact text the JSON writer gives for numbers, strings, containers, dynamic values and
 * described records, mostly by comparing to_json with a literal. Several records are written
 * twice, straight and by way of to_value, because a record keeps its declaration order while a
 * Value sorts its keys. The string sweep and the closing test also send written text through
 * from_json, so the forms are held to lose nothing as well as to look right. Each test builds its
 * own input and shares no state with the others.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/json/records.hpp"

namespace {

using namespace korvel_core::json;
using jt::Source;
using jt::Video;

// The expected text doubles as the failure label, since a printed double would not tell close
// values apart.
struct F64Case {
  double value;
  const char* text;
};

// Plain notation holds from 1e-5 up to just below 1e16: 1234567890123456.0 is written out, 1e16
// becomes 1e+16, and 1e-6 already takes an exponent. A whole number keeps ".0" so that it still
// looks like a float, and a positive exponent carries its plus sign.
TEST(JsonWriter, Float64Forms) {
  const F64Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {2.0, "2.0"},
      {12.5, "12.5"},
      {0.00123, "0.00123"},
      {2.5e300, "2.5e+300"},
      {10000000000000.0, "10000000000000.0"},
      {-7.25, "-7.25"},
      {123456789.125, "123456789.125"},
      {1234567890123456.0, "1234567890123456.0"},
      {0.3, "0.3"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
  };
  // Comparing texts and not numbers is what tells -0.0 from 0.0 and lets the NaN row be checked at
  // all, as NaN equals nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
    EXPECT_EQ(to_json(c.value), c.text) << c.text;
  }
}

// The value has to stay a float here: widened to double, 0.1f is 0.10000000149011612 and its
// shortest text is no longer 0.1.
struct F32Case {
  float value;
  const char* text;
};

// The bounds of plain notation differ from the 64-bit ones: 1e12f is written out and 1e13f is not,
// while 1e-6f is still 0.000001 and only 1e-7f takes an exponent. Sending floats through
// format_f64 would therefore break the digits and the notation alike.
TEST(JsonWriter, Float32FormsAreShortestForTheirOwnWidth) {
  const F32Case cases[] = {
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {8.41f, "8.41"},
      {0.78f, "0.78"},
      {7.0f, "7.0"},
      {10.0f, "10.0"},
      {0.9f, "0.9"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text) << c.text;
    EXPECT_EQ(to_json(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, IntegersInPlainDecimal) {
  EXPECT_EQ(to_json(0), "0");
  // The largest unsigned 64-bit value would round to 18446744073709551616 on a detour through
  // double, so this row holds integers to an exact path.
  EXPECT_EQ(to_json(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  // The minimum is built by subtraction because 9223372036854775808 without its sign does not fit
  // a signed 64-bit literal.
  EXPECT_EQ(to_json(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(to_json(std::int32_t{-5}), "-5");
  // std::uint8_t is usually an unsigned char, so this guards against writing the byte 200 as a
  // character.
  EXPECT_EQ(to_json(std::uint8_t{200}), "200");
}

TEST(JsonWriter, MinimalEscapesAndRawUtf8) {
  const struct {
    // A std::string and not a char pointer, because one case holds a zero byte and needs its
    // explicit length of 3.
    std::string text;
    const char* json;
  } cases[] = {
      {"\"\\\t\x01/\xC3\xA9", R"("\"\\\t\u0001/é")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x1F\x7F", 2), "\"\\u001f\x7F\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"Наруто", "\"Наруто\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.text), c.json);
}

// Strings are scanned eight bytes at a time: a byte that needs an escape, ends the string or is
// no ASCII is found wherever it stands among the eight, and in the bytes after the last group.
TEST(JsonWriter, EscapesAndReadsAreFoundAtEveryPlaceOfTheText) {
  struct Special {
    std::string raw;
    std::string escaped;
  };
  // Some entries need no escape and sit right beside those that do: 0x1F is the last control
  // character and the space (0x20) the first raw one, while "!" (0x21) stands next to the quote
  // (0x22). The zero byte is built by count, since the literal "\0" would give an empty string.
  const Special specials[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
                              {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {"é", "é"}, {" ", " "}, {"!", "!"}};
  // Twenty filler bytes span two groups of eight and a tail. With length 20 and at 17 the special
  // character stands in the tail; with at equal to length it is the last thing before the closing
  // quote.
  for (std::size_t length = 0; length <= 20; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const auto& special : specials) {
        const std::string text = std::string(at, 'a') + special.raw + std::string(length - at, 'b');
        const std::string expected = "\"" + std::string(at, 'a') + special.escaped + std::string(length - at, 'b') + "\"";
        std::string written;
        append_quoted(written, text);
        ASSERT_EQ(written, expected) << length << " " << at;
        auto read = from_json<std::string>(written);
        ASSERT_TRUE(read) << expected;
        ASSERT_EQ(*read, text);
        // Unescaped, a control character is refused and a broken character too, wherever they are.
        if (special.raw[0] == '\n' || special.raw[0] == '\0')
          ASSERT_FALSE(from_json<std::string>("\"" + text + "\"")) << length << " " << at;
        // 0xC3 opens a two-byte character, and neither "b" nor the closing quote can continue it,
        // so the text is broken at whichever place the byte lands.
        const std::string broken = std::string(at, 'a') + "\xC3" + std::string(length - at, 'b');
        auto refused = from_json<std::string>("\"" + broken + "\"");
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("invalid unicode code point"), std::string::npos);
      }
}

TEST(JsonWriter, ValueObjectsComeOutInByteOrderRecordsInDeclarationOrder) {
  Value v = Value::object();
  v.set("status", "ok").set("cache_len", 3).set("version", "0.1.0");
  EXPECT_EQ(to_json(v), R"({"cache_len":3,"status":"ok","version":"0.1.0"})");

  // Unsigned byte order: a prefix first, upper case before lower case, non-ASCII last.
  Value w;
  // The keys go in out of order on purpose. Compared as signed chars, the byte 0xC3 would be
  // negative and put "é" first instead of last.
  w["b"] = 1;
  w["\xC3\xA9"] = 2;
  w["ab"] = 3;
  w["a"] = 4;
  w["B"] = 5;
  EXPECT_EQ(to_json(w), "{\"B\":5,\"a\":4,\"ab\":3,\"b\":1,\"\xC3\xA9\":2}");

  // Setting a present key replaces its value in place.
  w["a"] = "again";
  // Still five members: the second assignment to "a" found the existing key and added none.
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(to_json(w["a"]), R"("again")");

  const jt::Subtitle s{"u", "l", "ru"};
  EXPECT_EQ(to_json(s), R"({"url":"u","label":"l","lang":"ru"})");
  // Going through a Value loses the declaration order, so url moves from first to last.
  EXPECT_EQ(to_json(to_value(s)), R"({"label":"l","lang":"ru","url":"u"})");
}

// The number turns to null when it is stored, not when it is written: is_null already holds before
// any text is made.
TEST(JsonWriter, NonFiniteFloatStoredInAValueBecomesNull) {
  Value v = Value::object();
  v.set("x", std::nan("")).set("y", std::numeric_limits<float>::infinity());
  EXPECT_TRUE(v["x"].is_null());
  EXPECT_EQ(to_json(v), R"({"x":null,"y":null})");
}

// An empty optional or container keeps its key here, as null, [] or {}. Leaving a member out is a
// choice made for single members, as the next test shows for the videos of a Source.
TEST(JsonWriter, AbsentOptionalIsNullAndEmptyListIsWritten) {
  const jt::Meta m{std::nullopt, "d", std::nullopt, {}};
  EXPECT_EQ(to_json(m), R"({"poster":null,"description":"d","year":null,"genres":[]})");
  Video v;
  v.url = "u";
  v.quality = 720;
  EXPECT_EQ(to_json(v), R"({"url":"u","quality":720,"type":"hls","headers":{},"subtitles":[]})");
}

TEST(JsonWriter, MemberLeftOutWhenEmpty) {
  Source s{"1", "AniDub", "https://x/embed", jt::SourceKind::Ssr, {}};
  EXPECT_EQ(to_json(s), R"({"id":"1","title":"AniDub","url":"https://x/embed","type":"Ssr"})");
  EXPECT_EQ(to_json(to_value(s)), R"({"id":"1","title":"AniDub","type":"Ssr","url":"https://x/embed"})");

  // One entry is enough to bring the videos key back. Inside it the empty subtitles are still
  // written as [], since that member is not one of those left out.
  Video v;
  v.url = "https://cdn/a.m3u8";
  v.quality = 1080;
  v.type = jt::StreamKind::Mpd;
  v.headers["Referer"] = "https://site/";
  s.videos.push_back(v);
  EXPECT_EQ(to_json(s),
            R"({"id":"1","title":"AniDub","url":"https://x/embed","type":"Ssr","videos":[{"url":"https://cdn/a.m3u8","quality":1080,"type":"mpd","headers":{"Referer":"https://site/"},"subtitles":[]}]})");
}

// The members of summary appear beside the record's own, 17 keys in all, and no "summary" key is
// left in the text or in the Value.
TEST(JsonWriter, FlattenedMembersStandAtTheRecordsLevel) {
  jt::CatalogDetails d;
  d.summary.id = 5;
  d.summary.score = 8.41f;
  d.url = "https://shikimori/animes/5";
  EXPECT_EQ(to_json(d),
            R"({"id":5,"name":"","russian":"","title":"","poster":"","poster_full":"","kind":null,"score":8.41,"status":null,"episodes":0,"episodes_aired":0,"year":null,"description":"","genres":[],"english":[],"duration":null,"url":"https://shikimori/animes/5"})");
  const Value v = to_value(d);
  EXPECT_EQ(v.size(), 17u);
  EXPECT_EQ(v.find("summary"), nullptr);
  // In a value the float is the 64-bit value of the 32-bit one.
  EXPECT_EQ(v["score"].as_f64(), static_cast<double>(8.41f));
}

TEST(JsonWriter, RenamedAndSortedRecord) {
  EXPECT_EQ(to_json(jt::Range{3, 7}), R"({"from":3,"to":7})");
  EXPECT_EQ(to_json(std::vector<jt::Range>{{1, 2}}), R"([{"from":1,"to":2}])");
}

TEST(JsonWriter, ContainersPairsAndOptionals) {
  EXPECT_EQ(to_json(std::vector<int>{}), "[]");
  // A pair becomes an array of two, so a list of pairs keeps its order and could repeat a key,
  // unlike the map below, which becomes an object.
  EXPECT_EQ(to_json(std::vector<std::pair<std::string, std::string>>{{"Referer", "x"}}), R"([["Referer","x"]])");
  EXPECT_EQ(to_json(std::optional<int>{}), "null");
  EXPECT_EQ(to_json(std::optional<int>{4}), "4");
  EXPECT_EQ(to_json(std::map<std::string, bool>{{"b", true}, {"a", false}}), R"({"a":false,"b":true})");
  EXPECT_EQ(to_json(jt::StreamKind::Direct), R"("direct")");
  EXPECT_EQ(to_json(jt::FrameGenEngine::Rife), R"("rife")");
}

TEST(JsonWriter, BufferAppendAndTextAreTheSameBytes) {
  jt::Anime a{"7", "Title \"q\"", "", "", {{"e1", "", 1, {}}}};
  std::string buffer = "prefix";
  // write_json appends to the buffer and must leave what is already there alone.
  write_json(buffer, a);
  EXPECT_EQ(buffer, "prefix" + to_json(a));
}

// Two spaces for each level, and an empty array stays on one line as [].
TEST(JsonWriter, PrettyForm) {
  jt::Settings s;
  s.player.framegen.multiplier = 3;
  EXPECT_EQ(to_json_pretty(s),
            "{\n"
            "  \"headers\": [],\n"
            "  \"player\": {\n"
            "    \"upscaler\": null,\n"
            "    \"hardware_decode\": false,\n"
            "    \"audio_device\": null,\n"
            "    \"video_sync\": true,\n"
            "    \"show_native_button\": false,\n"
            "    \"framegen\": {\n"
            "      \"enabled\": false,\n"
            "      \"engine\": \"rife\",\n"
            "      \"multiplier\": 3\n"
            "    }\n"
            "  },\n"
            "  \"app_id\": \"1234567890123456789\"\n"
            "}");
  // A pair is broken over lines like any other array, which puts its elements three levels deep,
  // at six spaces.
  s.headers.emplace_back("a", "b");
  EXPECT_NE(to_json_pretty(s).find("  \"headers\": [\n    [\n      \"a\",\n      \"b\"\n    ]\n  ],"),
            std::string::npos);
}

TEST(JsonWriter, WrittenTextReadsBackEqual) {
  jt::CatalogPage page;
  for (int i = 0; i < 3; ++i) {
    jt::CatalogItem item;
    item.id = static_cast<std::uint64_t>(i) * 1000000007u;
    // Backslash, quote, tab and Cyrillic letters make the way back undo escapes as well as copy
    // plain text.
    item.name = "Name \\ \"" + std::to_string(i);
    item.russian = "Имя\t" + std::to_string(i);
    item.score = 0.1f * static_cast<float>(i + 1);
    item.year = -2000 + i;
    page.items.push_back(item);
  }
  page.page = 2;
  page.has_next = true;
  auto back = from_json<jt::CatalogPage>(to_json(page));
  ASSERT_TRUE(back) << back.error().detail();
  EXPECT_EQ(*back, page);

  // Exact equality is meant: the shortest text must still name the same double, from the smallest
  // subnormal, 5e-324, to the largest finite value.
  for (double d : {0.1, 1e-300, 123456.789, -1e22, 5e-324, 1.7976931348623157e308}) {
    auto r = from_json<double>(to_json(d));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, d);
  }
  // The same at 32 bits, again with the smallest subnormal and the largest finite float among the
  // values.
  for (float f : {0.1f, 3.4028235e38f, 1e-45f, 8.41f, 1e13f}) {
    auto r = from_json<float>(to_json(f));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, f);
  }
}

}  // namespace
