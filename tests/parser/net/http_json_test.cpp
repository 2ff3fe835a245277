// The client's JSON operations: reading answers as values or records, writing bodies.
#include "parser/net/http_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include "core/json.hpp"
#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/fixture_server.hpp"

namespace http_json_test {

// In these tests a body without name fails to decode, while one without poster still gives a
// record, with the optional left empty.
struct Title {
  std::string name;
  std::uint32_t year = 0;
  std::optional<std::string> poster;
};
// Boost.Describe sees just the members listed here, so a field added to the struct has to be added
// to this list as well.
BOOST_DESCRIBE_STRUCT(Title, (), (name, year, poster))

struct Query {
  std::string query;
  std::uint32_t limit = 0;
};
// The order of this list matters to the POST test below, which expects query before limit in the
// body byte for byte.
BOOST_DESCRIBE_STRUCT(Query, (), (query, limit))

}  // namespace http_json_test

namespace {

using namespace korvel_parser::http_client;
using namespace korvel_test_http;
using http_json_test::Query;
using http_json_test::Title;
using korvel_core::json::Value;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using testing::StartsWith;

// The local FakeTime may go out of scope here, because install() gives the clock and sleep lambdas
// their own shared pointer to its state. Waits of the returned client therefore take no real time.
HttpClient quick_client() {
  HttpOptions options = HttpOptions::defaults();
  FakeTime time;
  time.install(options);
  return *HttpClient::create(options);
}

// Blanks, a newline and a tab around the value are accepted. The body names b before a and the
// expected object is built the other way round, so member order plays no part in the comparison.
TEST(HttpJson, GetReadsOneValue) {
  FixtureServer server;
  server.on("GET", "/ok", FixtureResponse::json(" \n{\"b\":[1,2],\"a\":\"Ёж\"}\t"));
  auto client = quick_client();
  std::string url = server.base_url() + "/ok";
  auto value = block_on(client.get_json(url));
  ASSERT_TRUE(value) << value.error().full();
  EXPECT_EQ(*value, Value::object().set("a", "Ёж").set("b", Value::array({1, 2})));

  // The same bytes are valid JSON but lack a required member. That failure carries the same
  // "invalid JSON" prefix as a syntax error and names the field.
  auto title = block_on(get_json_as<Title>(client, url));
  ASSERT_FALSE(title);  // no "name" member
  EXPECT_THAT(title.error().full(), StartsWith("GET " + url + ": invalid JSON (missing field `name`"));
}

// The unknown member "extra" is passed over, and the absent poster is no error.
TEST(HttpJson, GetReadsRecords) {
  FixtureServer server;
  server.on("GET", "/title", FixtureResponse::json(R"({"year":2004,"name":"Бродяга Кэнсин","extra":true})"));
  auto client = quick_client();
  std::string url = server.base_url() + "/title";
  auto title = block_on(get_json_as<Title>(client, url));
  ASSERT_TRUE(title) << title.error().full();
  EXPECT_EQ(title->name, "Бродяга Кэнсин");
  EXPECT_EQ(title->year, 2004u);
  EXPECT_FALSE(title->poster);
}

// The excerpt is counted in characters, not bytes: 100 two-byte letters make 200 bytes, of which
// 160 are quoted. A cut at 80 bytes would leave just 40 letters.
TEST(HttpJson, InvalidJsonQuotesTheFirstEightyCharacters) {
  struct Case {
    std::string body;
    std::string excerpt;
  };
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  std::string long_ascii = "<html>" + std::string(200, 'a');
  const Case cases[] = {
      {cyrillic, cyrillic.substr(0, 160)},     // 80 letters of two bytes each
      {long_ascii, long_ascii.substr(0, 80)},
      {"{\"a\":1} x", "{\"a\":1} x"},            // shorter than 80: all of it
      {"", ""},
  };
  FixtureServer server;
  auto client = quick_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string path = "/bad" + std::to_string(i);
    // Each body gets its own path on the one server, so the URL in a message also tells which case
    // produced it.
    server.on("GET", path, FixtureResponse::text(cases[i].body));
    std::string url = server.base_url() + path;
    auto value = block_on(client.get_json(url));
    ASSERT_FALSE(value) << path;
    const std::string message = value.error().full();
    EXPECT_THAT(message, StartsWith("GET " + url + ": invalid JSON (")) << message;
    // For the empty body this asks that the message end right after the colon and blank, with
    // nothing quoted.
    EXPECT_TRUE(message.ends_with("): " + cases[i].excerpt)) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
    EXPECT_TRUE(value.error().is(korvel_core::ErrorKind::parse));
  }
}

TEST(HttpJson, AChallengeSizedPageIsJustInvalidJson) {
  // A challenge page of exactly 16384 bytes is no challenge: the JSON read then fails on it.
  FixtureServer server;
  std::string page = "<html><script src=\"/.within.website/x/cmd/anubis/main.mjs\"></script>";
  // The script, the path marker and the Server header all point to a challenge, so the size alone
  // decides. One byte less and the call would fail as a challenge instead.
  page.resize(16384, ' ');
  server.on("GET", "/", FixtureResponse::text(page).header("Server", "anubis"));
  auto client = quick_client();
  std::string url = server.base_url() + "/";
  auto value = block_on(client.get_json(url));
  ASSERT_FALSE(value);
  EXPECT_THAT(value.error().full(), StartsWith("GET " + url + ": invalid JSON ("));
  // The markup is 68 characters long, so the excerpt ends in 12 of the padding blanks: it is
  // quoted untrimmed.
  EXPECT_TRUE(value.error().full().ends_with("): " + page.substr(0, 80)));
}

// The body "{}" would parse, so a client that read before looking at the status would succeed
// here.
TEST(HttpJson, StatusFailuresComeBeforeTheRead) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::with_status(404, "{}"));
  auto client = quick_client();
  std::string url = server.base_url() + "/";
  auto value = block_on(client.get_json(url));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().full(), "GET " + url + ": HTTP 404 Not Found");
}

TEST(HttpJson, PostBodiesAreCompactJson) {
  FixtureServer server;
  server.on("POST", "/*", FixtureResponse::json("{}"));
  auto client = quick_client();
  std::string value_url = server.base_url() + "/value";
  // "variables" is set first, yet the expected body starts with "query": a Value is not written in
  // the order of the set() calls.
  Value body = Value::object().set("variables", Value::object().set("id", 5)).set("query", "{ anime }");
  ASSERT_TRUE(block_on(client.post_json(value_url, body)));
  auto sent = server.requests_to("/value").at(0);
  EXPECT_EQ(sent.body, R"({"query":"{ anime }","variables":{"id":5}})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  std::string record_url = server.base_url() + "/record";
  Query query{"Ван Пис \"1\"", 20};
  ASSERT_TRUE(block_on(post_json(client, record_url, query)));
  EXPECT_EQ(server.requests_to("/record").at(0).body, R"({"query":"Ван Пис \"1\"","limit":20})");
}

// Unlike get_json, response_json leaves the status to the caller, so the error details in a 422
// answer can be read.
TEST(HttpJson, ResponseJsonReadsAnyStatusWithoutCharsetDecoding) {
  FixtureServer server;
  server.on("POST", "/err", FixtureResponse::with_status(422, R"({"errors":["bad token"]})"));
  // The bytes are read as UTF-8 whatever the Content-Type says.
  server.on("POST", "/utf8", FixtureResponse::text(R"({"name":"Ёж","year":1})", "application/json; charset=windows-1251"));
  server.on("POST", "/html", FixtureResponse::text("<html>oops</html>"));
  auto client = quick_client();
  FormFields form = {{"a", "1"}};

  std::string err = server.base_url() + "/err";
  auto response = block_on(client.post_form(err, form));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 422);
  auto value = block_on(HttpClient::response_json(*response));
  ASSERT_TRUE(value) << value.error().full();
  EXPECT_EQ(*value, Value::object().set("errors", Value::array({"bad token"})));

  std::string utf8 = server.base_url() + "/utf8";
  response = block_on(client.post_form(utf8, form));
  ASSERT_TRUE(response);
  // Decoding the body as windows-1251 would turn the four bytes of the name into four other
  // characters, and the comparison below would fail.
  auto title = block_on(response_json_as<Title>(*response));
  ASSERT_TRUE(title) << title.error().full();
  EXPECT_EQ(title->name, "Ёж");

  std::string html = server.base_url() + "/html";
  response = block_on(client.post_form(html, form));
  ASSERT_TRUE(response);
  auto broken = block_on(HttpClient::response_json(*response));
  ASSERT_FALSE(broken);
  // This message has neither URL nor excerpt, because the function is given just the response. The
  // parser's position is found in the cause, which is checked for null before it is used.
  EXPECT_EQ(broken.error().message(), "error decoding response body");
  ASSERT_NE(broken.error().cause(), nullptr);
  EXPECT_THAT(broken.error().cause()->message(), testing::HasSubstr(" at line 1 column "));
}

}  // namespace
