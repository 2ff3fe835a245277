/*
 * Checks the reading of JSON text into free-form values and, in places, into records: which error
 * comes out and where, how numbers and strings are decoded, how deep nesting may go, and whether
 * written text reads back the same. Tables of literal texts are run through parse, and from_json
 * is used where unknown members have to be skipped. Positions count bytes, and a column is the
 * number of bytes taken on the line so far.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/json/records.hpp"

namespace {

using namespace korvel_core::json;

// The line counts from 1, but the column is 0 when nothing on that line has been taken, as for
// empty text.
struct SyntaxCase {
  std::string text;
  const char* message;
  std::size_t line;
  std::size_t column;
  const char* path = "";  // path_text() when the error has a named path
};

// Malformed text read as a free-form value: message, position and path.
TEST(JsonReader, SyntaxErrorsWithPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"[", "EOF while parsing a list", 1, 1},
      {"[1", "EOF while parsing a list", 1, 2},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"{", "EOF while parsing an object", 1, 1},
      {R"({"a")", "EOF while parsing an object", 1, 4, "a"},
      {R"({"a":)", "EOF while parsing a value", 1, 5, "a"},
      {R"({"a":1)", "EOF while parsing an object", 1, 6},
      {R"("abc)", "EOF while parsing a string", 1, 4},
      {R"({"a" 1})", "expected `:`", 1, 6, "a"},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"tru ", "expected ident", 1, 4},
      {"[falsy]", "expected ident", 1, 6, "[0]"},
      {"x", "expected value", 1, 1},
      {"\f1", "expected value", 1, 1},
      {"[,1]", "expected value", 1, 2, "[0]"},
      {"{1:2}", "key must be a string", 1, 2},
      {R"("\x")", "invalid escape", 1, 3},
      {R"(["\u12G4"])", "invalid escape", 1, 7, "[0]"},
      {R"(["\u12"])", "invalid escape", 1, 7, "[0]"},
      {R"("\u12)", "EOF while parsing a string", 1, 5},
      {"1.5x", "trailing characters", 1, 4},
      {"01", "invalid number", 1, 2},
      {"-", "EOF while parsing a value", 1, 1},
      {"-a", "invalid number", 1, 2},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.e5", "invalid number", 1, 3},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"1ex", "invalid number", 1, 3},
      {"+1", "expected value", 1, 1},
      {"1e400", "number out of range", 1, 5},
      {"[-1e400]", "number out of range", 1, 7, "[0]"},
      {"[1,]", "trailing comma", 1, 4},
      {R"({"a":1,})", "trailing comma", 1, 8},
      {"[1] 2", "trailing characters", 1, 5},
      {"{} {}", "trailing characters", 1, 4},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"\"\xFF\"", "invalid unicode code point", 1, 3},
      {"\"\xC3\"", "invalid unicode code point", 1, 3},
      {"\"\xC0\xAF\"", "invalid unicode code point", 1, 4},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 5},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point", 1, 6},
      {"{\"\xFF\":1}", "invalid unicode code point", 1, 4},
      {R"("\udc00")", "lone leading surrogate in hex escape", 1, 7},
      {R"("\ud800")", "unexpected end of hex escape", 1, 8},
      {R"("\ud800\n")", "unexpected end of hex escape", 1, 9},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 1, 13},
      {R"("\ud800)", "EOF while parsing a string", 1, 7},
      {"{\n  \"a\": tru\n}", "expected ident", 3, 0, "a"},
      {"[\n1,\n2,\nx]", "expected value", 4, 1, "[2]"},
      {"{\"a\":[{\"b\":[1,{\"c\":nul}]}]}", "expected ident", 1, 23, "a[0].b[1].c"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    const ReadError& e = r.error();
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
    EXPECT_TRUE(e.is_syntax()) << c.text;
    // path_text() gives "." for an error at the top level, so has_named_path() has to be asked
    // first for the empty string in the table to match.
    EXPECT_EQ(e.has_named_path() ? e.path_text() : "", c.path) << c.text;
  }
}

TEST(JsonReader, DetailComposesPathMessageAndPosition) {
  auto r = parse(R"({"episodes":[{"num":[}]})");
  ASSERT_FALSE(r);
  // The `}` stands where the first element of num should begin, so the path already ends in [0];
  // it is byte 22 of the text.
  EXPECT_EQ(r.error().detail(), "episodes[0].num[0]: expected value at line 1 column 22");
  EXPECT_EQ(r.error().text(), "expected value at line 1 column 22");
  auto top = parse("[1] x");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().detail(), "trailing characters at line 1 column 5");
  EXPECT_EQ(top.error().path_text(), ".");
  EXPECT_EQ(top.error().to_error().message(), "trailing characters at line 1 column 5");
  // The Error made from a failed read keeps the position in its message but not the path, and
  // carries the parse kind.
  auto as_result = from_json_result<std::vector<int>>("[1,x]");
  ASSERT_FALSE(as_result);
  EXPECT_EQ(as_result.error().message(), "expected value at line 1 column 4");
  EXPECT_TRUE(as_result.error().is(korvel_core::ErrorKind::parse));
  EXPECT_EQ(from_json_result<std::vector<int>>("[1,2]").value(), (std::vector<int>{1, 2}));
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // Whole numbers from 0 to 18446744073709551615 are u64 and negative ones down to
  // -9223372036854775808 are i64; one step beyond either end falls to f64. A fraction or an
  // exponent also makes f64, even for 1.0, and so does -0, since an integer could not hold its
  // sign. Too small a number becomes zero, unlike 1e400, which is an error.
  const struct {
    const char* text;
    Kind kind;
    double value;
  } cases[] = {
      {"0", Kind::u64, 0},
      {"18446744073709551615", Kind::u64, 18446744073709551615.0},
      {"18446744073709551616", Kind::f64, 18446744073709551616.0},
      {"-1", Kind::i64, -1},
      {"-9223372036854775808", Kind::i64, -9223372036854775808.0},
      {"-9223372036854775809", Kind::f64, -9223372036854775809.0},
      {"-0", Kind::f64, -0.0},
      {"1.0", Kind::f64, 1},
      {"1E2", Kind::f64, 100},
      {"2.5e-3", Kind::f64, 0.0025},
      {"1e-400", Kind::f64, 0},
      {"-1e-400", Kind::f64, -0.0},
      {"123456789012345678901234567890", Kind::f64, 1.2345678901234568e29},
      {"0.1000000000000000055511151231257827", Kind::f64, 0.1},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().detail();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(*r->as_f64(), c.value) << c.text;
    // 0.0 and -0.0 compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(*r->as_f64()), std::signbit(c.value)) << c.text;
  }
  // The smallest value is written as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), std::uint64_t{18446744073709551615u});
}

TEST(JsonReader, StringsDecodeEveryEscape) {
  auto r = parse(R"("\"\\\/\b\f\n\r\t\u00e9\u0416\ud83d\ude00\u0000x")");
  ASSERT_TRUE(r) << r.error().detail();
  // The explicit length of 18 keeps the zero byte and the x after it; without it the string would
  // end at the zero.
  EXPECT_EQ(*r->as_string(), std::string("\"\\/\b\f\n\r\t\xC3\xA9\xD0\x96\xF0\x9F\x98\x80\0x", 18));
  auto raw = parse("\"Наруто \xF0\x9F\x98\x80\"");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw->as_string(), "Наруто \xF0\x9F\x98\x80");
  auto upper = parse(R"("\u00C9\uD83D\uDE00")");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper->as_string(), "\xC3\x89\xF0\x9F\x98\x80");
}

TEST(JsonReader, ObjectsKeepTheLastValueOfARepeatedKeyInByteOrder) {
  auto r = parse(R"( { "b" : 1 , "a" : [ true , null ] , "b" : "two" } )");
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(*(*r)["b"].as_string(), "two");
  EXPECT_EQ(to_json(*r), R"({"a":[true,null],"b":"two"})");
  auto esc = parse(R"({"\u0061":1,"a":2})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(to_json(*esc), R"({"a":2})");
}

TEST(JsonReader, OnlyTheFourWhitespaceBytesSeparateTokens) {
  EXPECT_TRUE(parse(" \t\r\n[ 1 ,\t2 ]\r\n "));
  EXPECT_FALSE(parse("\v1"));
  // The literal is split so that the 1 is not taken as part of the hex escape.
  EXPECT_FALSE(parse("\xC2\xA0" "1"));
  EXPECT_FALSE(parse("[1]\f"));
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  for (int i = 0; i < depth; ++i) s += "}";
  return s;
}

// An array or object costs one level while it is open: 127 levels pass and the 128th is refused.
TEST(JsonReader, NestingBudgetOf128) {
  EXPECT_TRUE(parse(nested_arrays(127)));
  EXPECT_TRUE(parse(nested_objects(127)));
  for (const std::string& deep : {nested_arrays(128), nested_objects(128), nested_arrays(100000)}) {
    auto r = parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    EXPECT_TRUE(r.error().is_syntax());
  }
  // The error stands at the bracket that goes over the budget, the 128th byte.
  auto r = parse(nested_arrays(128));
  EXPECT_EQ(r.error().column, 128u);

  // The budget is given back when a level closes.
  std::string wide = "[";
  // Each piece opens 100 levels inside the outer array, so 101 are open at once although 30000 are
  // opened in all.
  for (int i = 0; i < 300; ++i) wide += nested_arrays(100) + ",";
  wide += "0]";
  EXPECT_TRUE(parse(wide));
}

TEST(JsonReader, SkippedMembersAreCheckedAndCountAgainstTheBudget) {
  // The body's own object is the first level; 126 more are read, 127 more are not.
  const std::string ok = R"({"on":true,"x":)" + nested_arrays(126) + "}";
  const std::string deep = R"({"on":true,"x":)" + nested_arrays(127) + "}";
  EXPECT_TRUE(from_json<jt::DebugMode>(ok));
  auto r = from_json<jt::DebugMode>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // The path stops at the skipped member; the levels inside it add no indexes, unlike in a value
  // that is kept.
  EXPECT_EQ(r.error().path_text(), "x");

  // The member on is already complete in these texts, so the failure comes from checking the
  // contents of x, which no field receives.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"on":true,"x":[1,2})", "expected `,` or `]`"},
      {R"({"on":true,"x":"\q"})", "invalid escape"},
      {"{\"on\":true,\"x\":\"\xFF\"}", "invalid unicode code point"},
      {R"({"on":true,"x":"\udc00"})", "lone leading surrogate in hex escape"},
      {R"({"on":true,"x":01})", "invalid number"},
      {R"({"on":true,"x":{"a" 1}})", "expected `:`"},
      {R"({"on":true,"x":[1,]})", "trailing comma"},
  };
  for (const auto& c : bad) {
    auto e = from_json<jt::DebugMode>(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message, c.message) << c.text;
    EXPECT_TRUE(e.error().is_syntax()) << c.text;
  }
  // Numbers in skipped members are checked for their form, not their range.
  EXPECT_TRUE(from_json<jt::DebugMode>(R"({"x":1e999,"on":true})"));
}

TEST(JsonReader, ValueRoundTripsThroughText) {
  // The text must already be in the writer's own form for the comparison to hold: keys in order,
  // no spaces, -0.0 and 1e+16 spelled as the writer spells them.
  const char* text = R"({"a":[1,-2,3.5,"x\"y",null,true,{"z":{}}],"b":[],"c":-0.0,"d":1e+16})";
  auto r = parse(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(to_json(*r), text);
  auto again = parse(to_json(*r));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
}

TEST(JsonReader, FromValueReadsARecord) {
  auto v = parse(R"({"url":"u","label":"l"})");
  ASSERT_TRUE(v);
  auto s = from_value<jt::Subtitle>(*v);
  ASSERT_TRUE(s);
  // The third member has no key in the value and takes its default, the empty string.
  EXPECT_EQ(*s, (jt::Subtitle{"u", "l", ""}));
  EXPECT_FALSE(from_value<jt::DebugMode>(*v));
}

}  // namespace
