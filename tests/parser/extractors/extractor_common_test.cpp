// The extractors' common layer: JSON requests and their failures, the JSON readers, the strict
// number readers and the address helpers.
#include "parser/extractors/common.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/config/endpoints.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser::extractors;
using testing::ElementsAre;

// --- requests ------------------------------------------------------------------------------------

TEST(ExtractorGetJson, ReadsTheAnswerOrSaysWhyNot) {
  FixtureServer server;
  // The spaces around the document show that whitespace before and after the JSON value is
  // accepted.
  server.on("GET", "/ok", FixtureResponse::json(R"( {"a":[1,"два"]} )"));
  // 100 Cyrillic letters: the quoted start of the body counts characters, not bytes.
  std::string letters;
  // Each letter takes two bytes in UTF-8, so the body is 200 bytes long. A limit of 80 bytes would
  // quote 40 letters, while the expected 80 characters quote 80 of the 100.
  for (int i = 0; i < 100; ++i) letters += "ж";
  server.on("GET", "/html", FixtureResponse::text(letters));
  server.on("GET", "/short", FixtureResponse::text("{\"a\":"));
  // The body is valid JSON, so the failure expected for this address can come only from the 410
  // status.
  server.on("GET", "/gone", FixtureResponse::with_status(410, "{}"));
  auto client = test_client();

  std::string ok = server.base_url() + "/ok";
  auto value = block_on(client.get_json(ok));
  ASSERT_TRUE(value) << value.error().full();
  EXPECT_EQ(*value, parse(R"({"a":[1,"два"]})"));

  std::string html = server.base_url() + "/html";
  auto not_json = block_on(client.get_json(html));
  ASSERT_FALSE(not_json);
  // The expected quote is shorter than the body, so the check covers the cut as well as the
  // wording.
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += "ж";
  EXPECT_EQ(not_json.error().full(), "GET " + html + ": invalid JSON (expected value at line 1 column 1): " + first80);

  std::string truncated = server.base_url() + "/short";
  auto cut = block_on(client.get_json(truncated));
  ASSERT_FALSE(cut);
  // The body `{"a":` is five characters long, so the parser runs out of input at column 5. A body
  // below the quoting limit appears whole in the message.
  EXPECT_EQ(cut.error().full(), "GET " + truncated + ": invalid JSON (EOF while parsing a value at line 1 column 5): {\"a\":");

  std::string gone = server.base_url() + "/gone";
  auto status = block_on(client.get_json(gone));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full(), "GET " + gone + ": HTTP 410 Gone");
}

TEST(ExtractorResponseJson, ReadsBytesWhateverTheStatus) {
  FixtureServer server;
  server.on("POST", "/json", [](const FixtureRequest&) {
    // Declared as windows-1251, yet read as the UTF-8 bytes it holds.
    auto response = FixtureResponse::text(" [\"ё\"] \n", "application/json; charset=windows-1251");
    // The 500 stays on every attempt. Once the retries are used up, post_form must still hand the
    // response back as a value, and response_json must parse its body without looking at the
    // status.
    response.status = 500;
    return response;
  });
  // In `[1] x` the array ends at column 3 and the stray `x` stands at column 5, which is the
  // position the expected error names. A valid value followed by more text is a failure, not a
  // partial success.
  server.on("POST", "/trailing", FixtureResponse::json("[1] x"));
  auto client = test_client();
  korvel_parser::http_client::FormFields form = {{"a", "b"}};

  struct Case {
    std::string path;
    std::optional<json::Value> value;
    // The messages run from the outermost error to its cause, as chain() collects them. The list
    // is empty where a value is expected and is not compared then.
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {"/json", parse(R"(["ё"])"), {}},
      {"/trailing", std::nullopt, {"error decoding response body", "trailing characters at line 1 column 5"}},
  };
  for (const auto& c : cases) {
    std::string url = server.base_url() + c.path;
    auto response = block_on(client.post_form(url, form));
    ASSERT_TRUE(response) << response.error().full();
    // Sending and decoding are separate steps here: post_form succeeds for both cases, so a
    // decoding failure shows up only in this result.
    auto value = block_on(korvel_parser::http_client::HttpClient::response_json(*response));
    if (c.value) {
      ASSERT_TRUE(value) << c.path << ": " << value.error().full();
      EXPECT_EQ(*value, *c.value) << c.path;
    } else {
      ASSERT_FALSE(value) << c.path;
      EXPECT_EQ(chain(value.error()), c.chain) << c.path;
    }
  }
  // Four requests are the first attempt plus three retries. test_client installs a fake time, so
  // the waits between them do not slow the test.
  EXPECT_EQ(server.count("/json"), 4u) << "the form POST retries a 500 three times";
}

// --- JSON readers --------------------------------------------------------------------------------

TEST(ExtractorJson, ValuesAsText) {
  struct Case {
    const char* value;
    std::string text;
  };
  // Integers keep their digits, while other numbers are written as floating point: `1e2` gives
  // `100.0`, `-0` gives `-0.0`, and `1e16` keeps an exponent. Strings come back without quotes.
  // Null, booleans, arrays and objects all give empty text, so a caller cannot tell them from an
  // empty string.
  const Case cases[] = {
      {"123", "123"},       {"-4", "-4"},        {"2023.0", "2023.0"}, {"1.5", "1.5"},   {"1e2", "100.0"},
      {"0.00001", "0.00001"}, {"1e16", "1e+16"}, {"-0", "-0.0"},     {R"("abc")", "abc"}, {R"("")", ""},
      {"null", ""},         {"true", ""},        {"[1]", ""},          {R"({"a":1})", ""},
  };
  for (const auto& c : cases) {
    auto value = parse(c.value);
    EXPECT_EQ(json_value_to_string(&value), c.text) << c.value;
  }
  // A null pointer is valid input, so the result of pointer() can be passed straight in even when
  // the path names nothing.
  EXPECT_EQ(json_value_to_string(nullptr), "");
}

TEST(ExtractorJson, Pointers) {
  // The keys `a/b`, `m~n` and the empty key are there for the escapes: `~1` stands for a slash and
  // `~0` for a tilde, so `/poster/a~1b` reaches `a/b`, and `/poster/` names the empty key.
  auto doc = parse(R"({"poster":{"medium":"m","a/b":"slash","m~n":"tilde","":"empty"},"list":[{"x":1},{"x":2}],"n":null})");
  struct Case {
    const char* path;
    std::optional<std::string> found;  // the compact JSON of what it names
  };
  // A JSON null is found and differs from a missing value, which is nullptr. Array indexes must be
  // plain decimal without a leading zero or a sign, so `/list/01` and `/list/-1` fail even though
  // the list has two items. An unknown escape such as `~2`, or a non-empty path without its
  // leading slash, names nothing.
  const Case cases[] = {
      {"/poster/medium", R"("m")"},
      {"/poster/a~1b", R"("slash")"},
      {"/poster/m~0n", R"("tilde")"},
      {"/poster/", R"("empty")"},
      {"/list/1/x", "2"},
      {"/list/0", R"({"x":1})"},
      {"/n", "null"},
      {"", "(the whole document)"},
      {"/poster/big", std::nullopt},
      {"/list/2", std::nullopt},
      {"/list/01", std::nullopt},
      {"/list/-1", std::nullopt},
      {"/list/x", std::nullopt},
      {"/poster/medium/deeper", std::nullopt},
      {"/poster/m~2n", std::nullopt},
      {"poster", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::Value* found = pointer(doc, c.path);
    // The empty path must return the document itself, so addresses are compared here and the text
    // in the table serves only as a note.
    if (std::string_view(c.path).empty()) {
      EXPECT_EQ(found, &doc);
    } else if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_EQ(json::to_json(*found), *c.found) << c.path;
    }
  }
  EXPECT_EQ(string_at(doc, "/list/0/x"), std::nullopt) << "a number is no string";
  EXPECT_EQ(string_at(doc, "/poster/medium"), "m");
}

TEST(ExtractorJson, TitlesAndNames) {
  // Only objects whose field is a string contribute. The second item has a name but no title, and
  // the titles do not fall back to it. The number 5, the null and the items that are not objects
  // are skipped, while an empty string is kept.
  auto items = parse(R"([{"title":"A","name":"a"},{"name":"b"},"c",{"title":5,"name":null},{"title":"","name":""},7])");
  EXPECT_THAT(collect_json_titles(*items.as_array()), ElementsAre("A", ""));
  EXPECT_THAT(collect_json_names(*items.as_array()), ElementsAre("a", "b", ""));
}

TEST(ExtractorText, TrimmedParts) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> parts;
  };
  // Parts are trimmed first and dropped if nothing is left, so `,,, ,` gives an empty list.
  // Trimming covers Unicode spaces such as U+00A0 and U+3000 too, and spaces inside a part stay,
  // as in `a b`.
  const Case cases[] = {
      {"комедия, пародия", ',', {"комедия", "пародия"}},
      {" a , ,b,, c ,", ',', {"a", "b", "c"}},
      {"\u00a0a\u3000,\tb\n", ',', {"a", "b"}},
      {"", ',', {}},
      {",,, ,", ',', {}},
      {"a b;c", ';', {"a b", "c"}},
      {"no separator", ',', {"no separator"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_trimmed_parts(c.text, c.separator), c.parts) << c.text;
}

// --- number readers ------------------------------------------------------------------------------

template <class T>
void expect_integers(Result<T> (*read)(std::string_view), std::initializer_list<std::pair<std::string_view, std::variant<T, std::string>>> cases) {
  for (const auto& [text, expected] : cases) {
    auto got = read(text);
    // The type held by the variant selects the check: a T is the value to be read, a string is the
    // full text of the expected error.
    if (const T* value = std::get_if<T>(&expected)) {
      ASSERT_TRUE(got) << text << ": " << got.error().full();
      EXPECT_EQ(*got, *value) << text;
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(got.error().full(), std::get<std::string>(expected)) << text;
    }
  }
}

TEST(ExtractorNumbers, Integers) {
  const std::string empty = "cannot parse integer from empty string";
  const std::string digit = "invalid digit found in string";
  const std::string large = "number too large to fit in target type";
  const std::string small = "number too small to fit in target type";
  // The cases sit on both sides of each limit: 2147483647 is read and 2147483648 is too large. The
  // lowest value comes from numeric_limits because the literal 2147483648 does not fit an int
  // before the minus is applied. A lone sign, surrounding or inner spaces and digits outside ASCII
  // are all refused as invalid digits.
  expect_integers<std::int32_t>(&parse_i32, {{"2023", 2023},
                                             {"+2023", 2023},
                                             {"-2023", -2023},
                                             {"007", 7},
                                             {"2147483647", 2147483647},
                                             {"-2147483648", std::numeric_limits<std::int32_t>::min()},
                                             {"2147483648", large},
                                             {"-2147483649", small},
                                             {"", empty},
                                             {"+", digit},
                                             {"-", digit},
                                             {"20 23", digit},
                                             {" 2023", digit},
                                             {"2023.0", digit},
                                             {"+-1", digit},
                                             {"٣", digit}});
  // The unsigned readers accept a plus but no minus, not even in `-0`. A negative number is
  // therefore an invalid digit, not one that is too small.
  expect_integers<std::uint32_t>(&parse_u32, {{"12", 12u},
                                              {"+12", 12u},
                                              {"4294967295", 4294967295u},
                                              {"4294967296", large},
                                              {"-1", digit},
                                              {"-0", digit},
                                              {"1:2", digit},
                                              {"", empty}});
  expect_integers<std::uint64_t>(&parse_u64, {{"18446744073709551615", 18446744073709551615ull},
                                              {"18446744073709551616", large},
                                              {"99999999999999999999", large},
                                              {"+0", 0ull},
                                              {"0x10", digit}});
}

TEST(ExtractorNumbers, Floats) {
  struct Case {
    std::string_view text;
    std::optional<double> value;  // nullopt: NaN expected
    bool ok = true;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Overflow is no error: `1e400` reads as infinity. A digit is needed on at least one side of the
  // point, so `7.` and `.5` pass while `.` fails, and an exponent needs digits of its own. Spaces,
  // hexadecimal and a decimal comma are refused.
  const Case cases[] = {
      {"7", 7},         {"7.0", 7},      {"7e0", 7},     {"+7.5", 7.5},     {"-2", -2},     {"7.", 7},
      {".5", 0.5},      {"1E1", 10},     {"1e+2", 100},  {"1e-2", 0.01},    {"1e400", inf}, {"-1e400", -inf},
      {"inf", inf},     {"-Infinity", -inf}, {"INF", inf}, {"nan", std::nullopt}, {"NaN", std::nullopt},
      {"", 0, false},   {".", 0, false}, {"e5", 0, false}, {"1e", 0, false},  {"1-2", 0, false},
      {" 1", 0, false}, {"1 ", 0, false}, {"0x10", 0, false}, {"infinit", 0, false}, {"nan(1)", 0, false},
      {"1,5", 0, false}, {"+", 0, false}, {"++1", 0, false},
  };
  for (const auto& c : cases) {
    auto got = parse_f64(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().full(), c.text.empty() ? "cannot parse float from empty string" : "invalid float literal");
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().full();
    // NaN is unequal even to itself, so EXPECT_EQ could never pass for it and isnan is used
    // instead.
    if (c.value) EXPECT_EQ(*got, *c.value) << c.text;
    else EXPECT_TRUE(std::isnan(*got)) << c.text;
  }
}

TEST(ExtractorNumbers, SaturatingAndPlainForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is cut off, not rounded, so 1.9 becomes 1. Values out of range stop at the
  // nearest limit: -2 gives 0 and 1e10 gives 4294967295. NaN gives 0.
  const std::pair<double, std::uint32_t> saturated[] = {
      {1.9, 1}, {0.5, 0}, {-2, 0}, {4294967295.0, 4294967295u}, {1e10, 4294967295u}, {inf, 4294967295u},
      {-inf, 0}, {std::nan(""), 0}};
  for (const auto& [value, expected] : saturated) EXPECT_EQ(saturate_u32(value), expected) << value;

  // No exponent is ever expected here, so 1e20 is written with all its digits. A whole number has
  // no `.0`, unlike in json_value_to_string, where `1e2` gives `100.0`.
  const std::pair<double, std::string_view> plain[] = {
      {7, "7"},  {7.5, "7.5"}, {-2, "-2"}, {13.5, "13.5"}, {1e20, "100000000000000000000"}, {0.1, "0.1"},
      {1e-7, "0.0000001"}, {inf, "inf"}, {-inf, "-inf"}, {std::nan(""), "NaN"}};
  for (const auto& [value, expected] : plain) EXPECT_EQ(plain_decimal(value), expected) << value;
}

// --- addresses -----------------------------------------------------------------------------------

TEST(ExtractorAddresses, HostsAndOverrides) {
  // The scheme, user data, port and path are all removed, and a bare host passes unchanged. An
  // IPv6 host keeps its brackets, and the colons inside them must not be taken for the start of a
  // port.
  const std::pair<std::string_view, std::string_view> hosts[] = {
      {"https://api.cdnlibs.org", "api.cdnlibs.org"},
      {"https://api.example.org:8443/x?y", "api.example.org"},
      {"http://user:pw@host.example/", "host.example"},
      {"http://[::1]:8080", "[::1]"},
      {"host.example", "host.example"},
  };
  for (const auto& [address, host] : hosts) EXPECT_EQ(host_of(address), host) << address;

  const korvel_parser::EndpointOverrides map = {{"hdrezka", {"http://a", "http://b"}}, {"sameband", {}}};
  // With several addresses configured, endpoint gives the first, while endpoint_list keeps them
  // all in order.
  EXPECT_EQ(endpoint(map, "hdrezka"), "http://a");
  EXPECT_THAT(endpoint_list(map, "hdrezka"), ElementsAre("http://a", "http://b"));
  EXPECT_EQ(endpoint(map, "sameband"), korvel_parser::endpoints::Endpoints{}.sameband)
      << "an empty list keeps the built-in address";
  // An unknown service name gives an empty address instead of a failure, so a misspelt name has to
  // be noticed by the caller.
  EXPECT_EQ(endpoint(map, "no_such_service"), "");
}

}  // namespace
