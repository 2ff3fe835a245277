// The mirror walk over five fixture servers: its order, the remembered mirror, the time limit of
// one attempt, what each kind of failure records and the message that joins them.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "tests/parser/shikimori/shikimori_mirrors.hpp"

namespace {

namespace json = korvel_core::json;
namespace shikimori = korvel_parser::shikimori;
using korvel_parser::HttpClient;
using korvel_parser::ShikimoriClient;
using korvel_parser::http_client::block_on;
using namespace korvel_test_shikimori;

// The parse result is dereferenced unchecked, so callers must pass text that is valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// std::unique drops only equal neighbours, so repeated requests to one mirror shrink to a single
// entry while a later return to it stays visible: {2, 2, 3, 2} becomes {2, 3, 2}. The order checks
// use this where a mirror may be asked several times in a row.
std::vector<std::size_t> distinct_runs(std::vector<std::size_t> hits) {
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

// "shikimori unreachable (...)" over the given records, one per mirror in attempt order.
std::string unreachable(const std::vector<std::string>& records) {
  return fmt::format("shikimori unreachable ({})", fmt::join(records, "; "));
}

TEST(ShikimoriWalk, StartsFromTheMirrorThatAnsweredLast) {
  Mirrors mirrors;
  // Two hanging mirrors each use up this limit, so the first walk below takes about 0.8 s.
  auto client = mirrors.client(400ms);
  EXPECT_EQ(client->mirror(), 0u);
  mirrors.answer(0, "GET", "/api/animes/1", hanging());
  mirrors.answer(1, "GET", "/api/animes/1", hanging());
  mirrors.answer(2, "GET", "/api/animes/1", reply(R"({"id":1})"));
  mirrors.answer(3, "GET", "/api/animes/1", reply(R"({"id":3})"));

  auto first = block_on(shikimori::rest_get(*client, "/api/animes/1"));
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, parse(R"({"id":1})"));
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(client->mirror(), 2u);
  EXPECT_EQ(shikimori::absolute_url(*client, "/x.jpg"), mirrors.base(2) + "/x.jpg");

  // The next walk begins with mirror 2 and goes round the ring from there.
  mirrors.clear();
  for (std::size_t i = 0; i < Mirrors::count; ++i) mirrors.answer(i, "GET", "/api/animes/2", status(404));
  auto second = block_on(shikimori::rest_get(*client, "/api/animes/2"));
  ASSERT_FALSE(second);
  EXPECT_EQ(distinct_runs(mirrors.hits()), (std::vector<std::size_t>{2, 3, 4, 0, 1}));
  std::vector<std::string> records;
  // Records follow the order of attempts, so mirror 2 comes first and mirror 1 last.
  for (std::size_t i : {2, 3, 4, 0, 1})
    records.push_back(fmt::format("{0}: GET {0}/api/animes/2: HTTP 404 Not Found", mirrors.base(i)));
  EXPECT_EQ(second.error().message(), unreachable(records));
  EXPECT_EQ(client->mirror(), 2u) << "a failed walk leaves the remembered mirror alone";

  // Each mirror is asked once: a success further on ends the walk.
  mirrors.clear();
  // clear() removed the recorded hits but not the answers: mirror 2 still gives the id 1 set at
  // the start. Mirrors 0 and 1 still hang for this path, which a walk starting at 0 would have to
  // sit out.
  auto third = block_on(shikimori::rest_get(*client, "/api/animes/1"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, parse(R"({"id":1})"));
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{2}));
}

TEST(ShikimoriWalk, RestRecordsEachFailureByItsOutermostMessage) {
  Mirrors mirrors;
  auto client = mirrors.client(400ms);
  // 12 bytes of opening tags, 100 of filler and 14 of closing tags make 126, more than the 80 that
  // a record quotes. The expected text therefore ends inside the filler, after 68 of the x's.
  std::string page = "<html><body>" + std::string(100, 'x') + "</body></html>";
  mirrors.answer(0, "GET", "/api/genres", hanging());
  mirrors.answer(1, "GET", "/api/genres", status(404, R"({"message":"not here"})"));
  mirrors.answer(2, "GET", "/api/genres", FixtureResponse::text(page));
  auto dropped = FixtureResponse::json("[]");
  dropped.drop = true;
  mirrors.answer(3, "GET", "/api/genres", dropped);
  mirrors.answer(4, "GET", "/api/genres", status(503));

  auto result = block_on(shikimori::rest_get(*client, "/api/genres"));
  ASSERT_FALSE(result);
  auto url = [&](std::size_t i) { return mirrors.base(i) + "/api/genres"; };
  // The dropped connection is recorded with the transport's own description, whose wording is
  // curl's: it is cut out here and checked to be there.
  std::string message = result.error().message();
  const std::string failed = mirrors.base(3) + ": GET request failed: ";
  auto at = message.find(failed);
  ASSERT_NE(at, std::string::npos) << message;
  // Mirror 3 is the fourth of five, so its record is followed by the "; " separator, which marks
  // where the description ends. As the last record it would end with the closing parenthesis and
  // this search would find nothing.
  auto end = message.find("; ", at);
  ASSERT_NE(end, std::string::npos) << message;
  EXPECT_GT(end, at + failed.size()) << "no transport description: " << message;
  // What stays is the bare prefix, which is why `failed` itself stands among the expected records.
  message.erase(at + failed.size(), end - at - failed.size());
  EXPECT_EQ(message,
            unreachable({
                mirrors.base(0) + ": timeout",
                fmt::format("{}: GET {}: HTTP 404 Not Found", mirrors.base(1), url(1)),
                fmt::format("{}: GET {}: invalid JSON (expected value at line 1 column 1): {}", mirrors.base(2), url(2),
                            page.substr(0, 80)),
                failed,
                fmt::format("{}: GET {}: HTTP 503 Service Unavailable", mirrors.base(4), url(4)),
            }));
  EXPECT_EQ(client->mirror(), 0u);
}

// A REST answer has no envelope: a body counts as success once it parses, including a bare null, a
// scalar or a value with white space around it.
TEST(ShikimoriWalk, RestTakesAnyJsonValue) {
  for (std::string body : {"[]", "5", R"("text")", "null", R"({"a":[1,2]})", " [1] \n"}) {
    Mirrors mirrors;
    auto client = mirrors.client();
    mirrors.answer(0, "GET", "/api/animes", reply(body));
    auto result = block_on(shikimori::rest_get(*client, "/api/animes"));
    ASSERT_TRUE(result) << body << ": " << result.error().full();
    EXPECT_EQ(*result, parse(body));
  }
}

TEST(ShikimoriWalk, GraphqlAnswers) {
  // Each row sets exactly one of data and record, and the loop below branches on data. A non-empty
  // errors list outweighs data, and of its entries just the string messages are joined: "a", 1,
  // "b" and a numeric message 2 give "a, b". An errors member that is null, empty or not a list is
  // ignored. In the trailing text row the object takes columns 1 to 11 and a space column 12, so
  // the error points at column 13.
  struct Case {
    std::string name;
    FixtureResponse response;
    std::optional<std::string> data;    // the result on success
    std::optional<std::string> record;  // else what each mirror records after its base URL
  } cases[] = {
      {"data", reply(R"({"data":{"animes":[]},"extensions":{"cost":1}})"), R"({"animes":[]})", {}},
      {"null data", reply(R"({"data":null})"), "null", {}},
      {"empty errors", reply(R"({"errors":[],"data":{"ok":1}})"), R"({"ok":1})", {}},
      {"errors not a list", reply(R"({"errors":{"message":"x"},"data":{"ok":1}})"), R"({"ok":1})", {}},
      {"null errors", reply(R"({"errors":null,"data":[]})"), "[]", {}},
      {"errors", reply(R"({"errors":[{"message":"a"},1,{"message":"b"},{"message":2}],"data":{}})"), {},
       "graphql error: a, b"},
      {"errors without messages", reply(R"({"errors":["a","b"]})"), {}, "graphql error: "},
      {"no data", reply(R"({"result":{}})"), {}, "missing data in graphql response"},
      {"an array", reply(R"([{"data":{}}])"), {}, "missing data in graphql response"},
      {"html", FixtureResponse::text("<html>busy</html>"), {},
       "json parse: error decoding response body: expected value at line 1 column 1"},
      {"trailing text", reply(R"({"data":{}} and more)"), {},
       "json parse: error decoding response body: trailing characters at line 1 column 13"},
      {"not found", status(404, R"({"data":{}})"), {}, "status 404 Not Found"},
      {"unknown status", status(599, R"({"data":{}})"), {}, "status 599 <unknown status code>"},
      {"unavailable", status(503, R"({"data":{}})"), {}, "status 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mirrors mirrors;
    auto client = mirrors.client();
    // The five servers get the same response, so a failing row must produce five records that
    // differ just in the base URL.
    mirrors.answer_all("POST", "/api/graphql", c.response);
    auto result = block_on(shikimori::graphql(*client, "query { x }", json::Value()));
    if (c.data) {
      ASSERT_TRUE(result) << result.error().full();
      EXPECT_EQ(*result, parse(*c.data));
      EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{0}));
      continue;
    }
    ASSERT_FALSE(result);
    std::vector<std::string> records;
    for (std::size_t i = 0; i < Mirrors::count; ++i) records.push_back(mirrors.base(i) + ": " + *c.record);
    EXPECT_EQ(result.error().message(), unreachable(records));
    EXPECT_EQ(distinct_runs(mirrors.hits()), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  }
}

TEST(ShikimoriWalk, GraphqlRequestCarriesQueryAndVariables) {
  Mirrors mirrors;
  auto client = mirrors.client();
  mirrors.answer(0, "POST", "/api/graphql", reply(R"({"data":{}})"));
  // The search value holds a quote, braces and a #, which would break out of the query if pasted
  // into its text. It must arrive as JSON data next to an unchanged query.
  auto variables = parse(R"({"search":"\"}) { x } #","page":2})");
  ASSERT_TRUE(block_on(shikimori::graphql(*client, "query($search: String) { y }", variables)));
  auto requests = mirrors.requests(0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  auto body = parse(requests[0].body);
  EXPECT_EQ(body, json::Value::object().set("query", "query($search: String) { y }").set("variables", variables));
  EXPECT_EQ(body.size(), 2u);

  mirrors.clear();
  // Null variables are still sent, as an explicit null member rather than left out.
  ASSERT_TRUE(block_on(shikimori::graphql(*client, "query { z }", json::Value())));
  EXPECT_EQ(parse(mirrors.requests(0).at(0).body),
            json::Value::object().set("query", "query { z }").set("variables", json::Value()));
}

// Waits that really pass, whatever length the client asks for.
boost::asio::awaitable<void> real_wait(std::chrono::nanoseconds) {
  // The requested length is ignored and the timer runs on the coroutine's own executor, so a retry
  // wait takes 250 ms of real time and can run into the limit of an attempt.
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, 250ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(ShikimoriWalk, TimeLimitOfOneAttempt) {
  // The built-in limit is twelve seconds, and the built-in mirrors are the ones walked.
  ShikimoriClient plain(*HttpClient::with_defaults());
  EXPECT_EQ(plain.attempt_limit(), std::chrono::seconds(12));
  EXPECT_EQ(plain.mirrors(), std::vector<std::string>(shikimori::MIRRORS.begin(), shikimori::MIRRORS.end()));

  Mirrors mirrors;
  // A POST's retries and their waits count against the limit: three waits of 250 ms outlast it.
  {
    auto options = korvel_parser::HttpOptions::defaults();
    options.sleep = real_wait;
    // The first wait ends at about 250 ms and the second would end at about 500 ms, so the 400 ms
    // limit falls inside the second wait, between two answers of 502.
    ShikimoriClient client(*HttpClient::create(options), {mirrors.base(0), mirrors.base(1)}, 400ms);
    mirrors.answer(0, "POST", "/api/graphql", status(502));
    mirrors.answer(1, "POST", "/api/graphql", status(502));
    auto result = block_on(shikimori::graphql(client, "query { x }", json::Value()));
    ASSERT_FALSE(result);
    // What the retries kept meeting is recorded, not that the time ran out.
    const std::string still = "status 502 Bad Gateway (still retrying when the time limit passed)";
    // A mirror that has already answered with a failure keeps that failure in its record. The
    // plain "timeout" is for an attempt that ran out before any complete answer.
    EXPECT_EQ(result.error().message(), unreachable({mirrors.base(0) + ": " + still, mirrors.base(1) + ": " + still}));
  }

  // Mirrors that refuse the connection are recorded as refusing, by both walks, however long
  // the retries would go on.
  {
    auto options = korvel_parser::HttpOptions::defaults();
    options.sleep = real_wait;
    // Port 1 on the local machine normally has no listener, so connecting is refused at once
    // instead of hanging until the limit.
    const std::vector<std::string> closed = {"http://127.0.0.1:1", "http://127.0.0.1:1"};
    ShikimoriClient client(*HttpClient::create(options), closed, 400ms);
    auto graphql = block_on(shikimori::graphql(client, "query { x }", json::Value()));
    auto rest = block_on(shikimori::rest_get(client, "/api/genres"));
    for (const auto* result : {&graphql, &rest}) {
      ASSERT_FALSE(*result);
      const std::string message = result->error().message();
      EXPECT_EQ(message.find("timeout"), std::string::npos) << message;
      const std::string record = closed[0] + ": ";
      // Comparing the position, not just the presence, shows that the first record starts directly
      // after the opening parenthesis.
      EXPECT_EQ(message.find(record), std::string("shikimori unreachable (").size()) << message;
      EXPECT_NE(message.find("Couldn't connect to server"), std::string::npos) << message;
    }
  }

  // The limit ends with the head of a GraphQL answer, but covers the whole body of a REST one.
  mirrors.clear();
  // The body is 22 bytes long; pieces of 4 make six, and with 100 ms between them it takes about
  // half a second, past the 300 ms limit set below, while the head arrives in time.
  auto slow = reply(R"({"data":{"slow":true}})");
  slow.piece_size = 4;
  slow.piece_delay = 100ms;
  for (std::size_t i = 0; i < Mirrors::count; ++i) {
    mirrors.answer(i, "POST", "/api/graphql", slow);
    mirrors.answer(i, "GET", "/api/animes/1", slow);
  }
  auto client = mirrors.client(300ms);
  auto graphql = block_on(shikimori::graphql(*client, "query { x }", json::Value()));
  ASSERT_TRUE(graphql) << graphql.error().full();
  EXPECT_EQ(*graphql, parse(R"({"slow":true})"));
  auto rest = block_on(shikimori::rest_get(*client, "/api/animes/1"));
  ASSERT_FALSE(rest);
  std::vector<std::string> records;
  // The GraphQL success came from mirror 0, so the REST walk starts there and its records run from
  // 0 to 4.
  for (std::size_t i = 0; i < Mirrors::count; ++i) records.push_back(mirrors.base(i) + ": timeout");
  EXPECT_EQ(rest.error().message(), unreachable(records));
}

TEST(ShikimoriWalk, MirrorListFromSettings) {
  auto http = *HttpClient::with_defaults();
  // Trailing slashes are stripped, both of them in the last entry, so a path that starts with a
  // slash can be appended directly. Empty entries are dropped.
  ShikimoriClient two(http, {"https://a.example/", "", "https://b.example//"});
  EXPECT_EQ(two.mirrors(), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  // "/" is empty once its slash is stripped, so no entry is left and the built-in list takes over.
  ShikimoriClient none(http, {"", "/"});
  EXPECT_EQ(none.mirrors().size(), shikimori::MIRRORS.size());

  // A shorter list is walked the same way, each mirror once.
  Mirrors mirrors;
  ShikimoriClient client(http, {mirrors.base(3), mirrors.base(1)}, 400ms);
  mirrors.answer(3, "GET", "/api/genres", status(404));
  mirrors.answer(1, "GET", "/api/genres", reply("[]"));
  ASSERT_TRUE(block_on(shikimori::rest_get(client, "/api/genres")));
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{3, 1}));
  // The client knows just its URL list, so this 1 is a position in that list, the second entry.
  // The hits above carry fixture numbers instead, and the two agree here by coincidence.
  EXPECT_EQ(client.mirror(), 1u);
}

}  // namespace
