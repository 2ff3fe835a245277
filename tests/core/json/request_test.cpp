/*
 * Tests how request bodies, query strings and path segments turn into typed values or into a
 * Rejection with a status and a text. The body tests cover the media type, the size cap and
 * parsing; the query tests go from raw pairs to records filled through the descriptions in
 * records.hpp. Many cases sit in tables walked by one loop, with the input streamed into the
 * failure message so that a bad row can be found. Texts are compared whole, so a changed word or
 * column fails a test.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/json/request.hpp"
#include "tests/core/json/records.hpp"

namespace {

using namespace korvel_core::json;

// Case and outer spaces do not matter, but parameters must be well formed. A `+json` suffix counts
// only at the end: `vnd.api+json` passes and `vnd.api+json+xml` does not, while `json+x` passes
// with json as the name before its suffix.
TEST(JsonBody, MediaType) {
  const struct {
    std::optional<std::string_view> header;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/json+x", true},
      {"application/json;charset=\"utf-8\"", true},
      {"  application/json  ", true},
      {"text/json", false},
      {"application/x-www-form-urlencoded", false},
      {std::nullopt, false},
      {"", false},
      {"application", false},
      {"application/", false},
      {"/json", false},
      {"application/jsonx", false},
      {"application/json\r\n", false},
      {"application/json; charset=\xC3\xA9", false},
      {"application/json garbage", false},
      {"application/json;=x", false},
      {"application/vnd.api+json+xml", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_content_type(c.header), c.json) << (c.header ? *c.header : "<none>");
  }
}

// The status tells the kind of failure: 415 for the media type, 400 where the reader stops on
// syntax, 422 for a value of the wrong shape. An array longer than the record is a 400 although it
// is valid JSON, because the reader wants `]` after the last member and meets `false` at column 7.
TEST(JsonBody, Rejections) {
  const std::string_view json = "application/json";
  const struct {
    std::optional<std::string_view> content_type;
    std::string body;
    unsigned status;
    std::string text;
  } cases[] = {
      {"text/json", R"({"on":true})", 415, "Expected request with `Content-Type: application/json`"},
      {std::nullopt, R"({"on":true})", 415, "Expected request with `Content-Type: application/json`"},
      {"application/x-www-form-urlencoded", R"({"on":true})", 415,
       "Expected request with `Content-Type: application/json`"},
      {json, "", 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {json, "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct DebugMode "
       "with 1 element at line 1 column 1"},
      {json, "[true,false]", 400, "Failed to parse the request body as JSON: trailing characters at line 1 column 7"},
      {json, "[true,]", 400, "Failed to parse the request body as JSON: trailing comma at line 1 column 7"},
      {json, "{}", 422, "Failed to deserialize the JSON body into the target type: missing field `on` at line 1 column 1"},
      {json, R"({"on":true,"on":true})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `on` at line 1 column 15"},
      {json, R"({"on":"yes"})", 422,
       "Failed to deserialize the JSON body into the target type: on: invalid type: string \"yes\", expected a "
       "boolean at line 1 column 11"},
      {json, "null", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected struct DebugMode at "
       "line 1 column 4"},
      {json, R"({"on":true,"x":{"a":[1,2)", 400,
       "Failed to parse the request body as JSON: x: EOF while parsing a list at line 1 column 24"},
      {json, R"({"on":true} z)", 400, "Failed to parse the request body as JSON: trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = read_json_body<jt::DebugMode>(c.content_type, c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().status, c.status) << c.body;
    // Columns count from 1: in `{"on":"yes"}` the error sits on the closing quote of the value,
    // byte 11. The unfinished list under the unknown `x` shows that skipped members are still
    // parsed.
    EXPECT_EQ(r.error().body, c.text) << c.body;
  }
  for (const char* body : {R"({"on":true})", "[true]", R"({"on":true,"x":{"a":[1,2]}})", "{\"on\":true}  \n\n"}) {
    for (const char* type : {"application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
      auto r = read_json_body<jt::DebugMode>(type, body);
      ASSERT_TRUE(r) << body << " " << type;
      EXPECT_TRUE(r->on);
    }
  }
  EXPECT_EQ(Rejection::content_type, "text/plain; charset=utf-8");
  // The parentheses around the Rejection are needed: braces do not shield a comma from the
  // preprocessor, which would split it into two macro arguments.
  EXPECT_EQ(body_read_failed("connection reset"),
            (Rejection{400, "Failed to buffer the request body: connection reset"}));
}

TEST(JsonBody, SizeCap) {
  // A body of exactly the cap is read; one byte more is refused before parsing.
  std::string body = R"({"on":true,"pad":")";
  // The opening text is 18 bytes and 2 more close it, so 8388608 - 18 - 2 = 8388588 letters land
  // the body exactly on the cap.
  body.append(json_body_limit - body.size() - 2, 'a');
  body += "\"}";
  ASSERT_EQ(body.size(), 8'388'608u);
  auto ok = read_json_body<jt::DebugMode>("application/json", body);
  ASSERT_TRUE(ok) << ok.error().body;
  // Goes in before the closing quote and brace, so the body remains valid JSON and its size is the
  // only reason to refuse it.
  body.insert(body.size() - 2, "a");
  auto too_big = read_json_body<jt::DebugMode>("application/json", body);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), (Rejection{413, "Failed to buffer the request body: length limit exceeded"}));
  // The media type is checked first.
  EXPECT_EQ(read_json_body<jt::DebugMode>("text/plain", body).error().status, 415u);
  // A caller may hold a smaller cap.
  const std::string small = R"({"on":true})";
  // The text is 11 bytes: a cap of 10 refuses it, and a cap of 11 on the next line admits it.
  EXPECT_EQ(read_json_body<jt::DebugMode>("application/json", small, small.size() - 1).error().status, 413u);
  EXPECT_TRUE(read_json_body<jt::DebugMode>("application/json", small, small.size()));
}

TEST(JsonBody, EnumerationGivenAsANumberIsASyntaxError) {
  const std::string_view json = "application/json";
  // A number where an enumeration's text belongs is a 400, reported at the digit in column 11. An
  // unknown text is still a well-formed string and gives 422, at its closing quote in column 13.
  auto number = read_json_body<jt::FrameGenConfig>(json, R"({"engine":3})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().status, 400u);
  EXPECT_EQ(number.error().body, "Failed to parse the request body as JSON: engine: expected value at line 1 column 11");
  auto unknown = read_json_body<jt::FrameGenConfig>(json, R"({"engine":"x"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().status, 422u);
  EXPECT_EQ(unknown.error().body,
            "Failed to deserialize the JSON body into the target type: engine: unknown variant `x`, expected "
            "`motion` or `rife` at line 1 column 13");
  auto any = read_json_body<Value>(json, R"({"url":"https://x"})");
  ASSERT_TRUE(any);
  EXPECT_EQ(*(*any)["url"].as_string(), "https://x");
}

// Only the first `?` opens the query and only the first `=` splits a pair, so `b==2` gives `=2`;
// empty pieces between `&` are dropped. Broken escapes such as `%zz` stay as written, while bytes
// that are not UTF-8 become U+FFFD. The expected "A" is a separate literal because A is a hex
// digit and would be taken into the escape before it.
TEST(QueryString, Pairs) {
  const struct {
    std::string_view target;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"/api/search?q=a+b%21&x", {{"q", "a b!"}, {"x", ""}}},
      {"/api/search", {}},
      {"/api/search?", {}},
      {"/p?&&a=1&&b==2&", {{"a", "1"}, {"b", "=2"}}},
      {"/p?%D0%AF=%d0%af", {{"Я", "Я"}}},
      {"/p?a=%FF%41", {{"a", "\xEF\xBF\xBD" "A"}}},
      {"/p?a=%E2%82", {{"a", "\xEF\xBF\xBD"}}},
      {"/p?a=%zz%4", {{"a", "%zz%4"}}},
      {"/p?u=https%3A%2F%2Fcdn%2Fa.m3u8%3Ft%3D1", {{"u", "https://cdn/a.m3u8?t=1"}}},
      {"/p?a=1?b=2", {{"a", "1?b=2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(query_pairs(c.target), c.pairs) << c.target;
  // Three pairs but two keys: the map keeps the last value of a repeated name, where read_query
  // refuses the repeat.
  const auto map = query_map("/api/img?q=1&q=2&url=x");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("q"), "2");
}

TEST(QueryString, Records) {
  auto search = read_query<jt::SearchQuery>("/api/search?q=a+b%21&x");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->q, "a b!");
  auto none = read_query<jt::SearchQuery>("/api/search");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->q, std::nullopt);
  auto empty = read_query<jt::SearchQuery>("/api/search?q=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->q, "");

  // `%2B` decodes to a plus sign, which a number may carry, so page is 2; a bare `+2` decodes to a
  // space and 2 and fails below. Names match by case, so `Page=9` is an unknown key and is
  // skipped.
  auto catalog = read_query<jt::CatalogQuery>("/api/catalog?page=%2B2&limit=50&kind=tv&Page=9");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->page, 2u);
  EXPECT_EQ(catalog->limit, 50u);
  EXPECT_EQ(catalog->kind, "tv");
  EXPECT_EQ(to_json(*catalog), R"({"q":null,"status":null,"kind":"tv","order":null,"season":null,"genre":null,"page":2,"limit":50})");

  auto paged = read_query<jt::Paged>("/x?name=n");
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->page, 1u);

  // Digits are read from the left, so `99999999999x` overflows 32 bits before the `x` is reached
  // and is reported as too large, while `1x` is an invalid digit.
  const struct {
    std::string_view target;
    std::string body;
  } failures[] = {
      {"/api/search?q=1&q=2", "Failed to deserialize query string: duplicate field `q`"},
      {"/api/catalog?page=", "Failed to deserialize query string: page: cannot parse integer from empty string"},
      {"/api/catalog?page=+2", "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?page=-1", "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?page=%2B", "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?page=1x", "Failed to deserialize query string: page: invalid digit found in string"},
      {"/api/catalog?limit=4294967296", "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"/api/catalog?limit=99999999999x", "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"/x?page=1", "Failed to deserialize query string: missing field `name`"},
  };
  for (const auto& c : failures) {
    auto r = read_query<jt::CatalogQuery>(c.target);
    auto p = read_query<jt::Paged>(c.target);
    auto s = read_query<jt::SearchQuery>(c.target);
    // Each target is read as all three records, but only the one its prefix picks has to fail:
    // `/x?page=1` is a valid CatalogQuery. The conditional calls error() on the chosen result
    // alone, and r, p and s outlive the reference because they last until the end of the loop
    // body.
    const Rejection& got = c.target.starts_with("/api/catalog") ? r.error()
                           : c.target.starts_with("/x")        ? p.error()
                                                               : s.error();
    EXPECT_EQ(got.status, 400u) << c.target;
    EXPECT_EQ(got.body, c.body) << c.target;
  }
  EXPECT_EQ(read_query<jt::CatalogQuery>("/api/catalog?limit=4294967295")->limit, 4294967295u);
}

TEST(QueryString, FlagsFloatsAndEnumerations) {
  auto t = read_query<jt::Toggles>("/t?mode=replace&flag=true&ratio=0.5&shift=-3");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (jt::Toggles{jt::ImportMode::Replace, true, 0.5, -3}));
  const struct {
    std::string_view target;
    std::string body;
  } failures[] = {
      {"/t?mode=keep", "Failed to deserialize query string: mode: unknown variant `keep`, expected `merge` or `replace`"},
      {"/t?flag=1", "Failed to deserialize query string: flag: provided string was not `true` or `false`"},
      {"/t?ratio=x", "Failed to deserialize query string: ratio: invalid float literal"},
      {"/t?ratio=", "Failed to deserialize query string: ratio: cannot parse float from empty string"},
      {"/t?shift=-2147483649", "Failed to deserialize query string: shift: number too small to fit in target type"},
      {"/t?shift=--1", "Failed to deserialize query string: shift: invalid digit found in string"},
  };
  for (const auto& c : failures) EXPECT_EQ(read_query<jt::Toggles>(c.target).error().body, c.body) << c.target;
  // 2147483648 does not fit a 32-bit int, so the minimum is written as a subtraction to keep the
  // expression an int.
  EXPECT_EQ(read_query<jt::Toggles>("/t?shift=-2147483648")->shift, -2147483647 - 1);
}

TEST(PathParams, Numbers) {
  // The plus is taken as a sign here, not as a space the way a query string treats it.
  EXPECT_EQ(path_param<std::uint64_t>("id", "+7"), 7u);
  EXPECT_EQ(path_param<std::uint64_t>("id", "18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(path_param<std::uint32_t>("video_id", "0"), 0u);
  EXPECT_EQ(path_param<std::string>("id", "a b/ё"), "a b/ё");
  const struct {
    std::string_view segment;
    bool small;
    std::string body;
  } failures[] = {
      {"abc", false, "Invalid URL: Cannot parse `abc` to a `u64`"},
      {"", false, "Invalid URL: Cannot parse `` to a `u64`"},
      {"+", false, "Invalid URL: Cannot parse `+` to a `u64`"},
      {"-", false, "Invalid URL: Cannot parse `-` to a `u64`"},
      {"-1", false, "Invalid URL: Cannot parse `-1` to a `u64`"},
      {"1 ", false, "Invalid URL: Cannot parse `1 ` to a `u64`"},
      {"18446744073709551616", false, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`"},
      {"4294967296", true, "Invalid URL: Cannot parse `4294967296` to a `u32`"},
      {"++1", true, "Invalid URL: Cannot parse `++1` to a `u32`"},
  };
  for (const auto& c : failures) {
    // Held by value, unlike the reference in the query test: each path_param result is a temporary
    // that is gone at the end of this statement.
    const Rejection r = c.small ? path_param<std::uint32_t>("video_id", c.segment).error()
                                : path_param<std::uint64_t>("id", c.segment).error();
    EXPECT_EQ(r, (Rejection{400, c.body})) << c.segment;
  }
  EXPECT_EQ(path_param<std::int64_t>("n", "-5"), -5);
  EXPECT_EQ(path_param<std::uint64_t>("id", "\xFF").error().body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(path_param<std::string>("id", "\xC3").error().body, "Invalid URL: Invalid UTF-8 in `id`");
}

TEST(PathParams, TwoReadTogether) {
  auto ok = path_params<std::uint32_t, std::uint64_t>("video_id", "5", "index", "+2");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::pair<std::uint32_t, std::uint64_t>{5, 2}));
  // With two parameters the message gives the position, counted from 0, and not the name. When
  // both numbers are bad, as in the next check, the first is reported.
  EXPECT_EQ((path_params<std::uint32_t, std::uint64_t>("video_id", "5", "index", "x").error().body),
            "Invalid URL: Cannot parse value at index 1 with value `x` to a `u64`");
  EXPECT_EQ((path_params<std::uint32_t, std::uint64_t>("video_id", "4294967296", "index", "x").error().body),
            "Invalid URL: Cannot parse value at index 0 with value `4294967296` to a `u32`");
  // The first segment is no number, yet the second one's bytes are reported: both are checked for
  // UTF-8 before either is parsed.
  EXPECT_EQ((path_params<std::uint32_t, std::uint64_t>("video_id", "x", "index", "\xFF").error().body),
            "Invalid URL: Invalid UTF-8 in `index`");
}

}  // namespace
