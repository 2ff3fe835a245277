// The user's list over fixture mirrors: the authorised request and what each failure records, the
// user lookup, the paged pull, list writes that are not repeated after a time-out, the mirror
// index shared with the catalogue, and the token kept out of logs and messages.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "parser/debug/debug.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "tests/parser/shikimori/shikimori_mirrors.hpp"

namespace {

namespace json = korvel_core::json;
namespace shikimori = korvel_parser::shikimori;
using korvel_core::ErrorKind;
using korvel_parser::http_client::block_on;
using shikimori::UserListEntry;
using namespace korvel_test_shikimori;

// A text that would not turn up by chance, so finding it in a log line, event or message means
// that the token itself got there.
constexpr std::string_view token = "s3cr3t-t0ken";

// A page of count list entries, where each entry and its title share one id counted up from
// first_id. entries(100) is exactly a full page.
std::string entries(std::size_t count, std::size_t first_id = 1) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(fmt::format(R"({{"id":{0},"status":"watching","score":7,"anime":{{"id":{0},"name":"t"}}}})",
                                first_id + i));
  return fmt::format("[{}]", fmt::join(items, ","));
}

// Entries without a title: they count towards the length of a page but yield nothing, which
// separates the raw count from the usable one.
std::string unusable(std::size_t count) {
  std::vector<std::string> items(count, R"({"id":1,"anime":null})");
  return fmt::format("[{}]", fmt::join(items, ","));
}

struct UserLists : testing::Test {
  Mirrors mirrors;
  // Some tests leave a mirror hanging and really wait for the time-out, so it is kept short. The
  // client is built from mirrors, which must therefore be declared first.
  std::unique_ptr<korvel_parser::ShikimoriClient> client = mirrors.client(500ms);

  // Builds the message expected when no mirror gave a usable answer, with the records in the order
  // in which the mirrors were tried.
  std::string failed(const std::vector<std::string>& records) {
    return fmt::format("shikimori auth request failed ({})", fmt::join(records, "; "));
  }
  // One record per mirror in the order 0 to 4, each after its base URL.
  std::string failed_everywhere(const std::string& record) {
    // Holds only while the client starts at mirror 0; a test in which another mirror has answered
    // before would see a different order.
    std::vector<std::string> records;
    for (std::size_t i = 0; i < Mirrors::count; ++i) records.push_back(mirrors.base(i) + ": " + record);
    return failed(records);
  }

  // Page n of the user's list is answered by pages[n - 1]; later pages by an empty list.
  void list_pages(std::size_t mirror, std::vector<std::string> pages) {
    // pages is captured by value because the handler is called after this function has returned.
    mirrors.handle(mirror, "GET", "/api/v1/users/nick/userlists", [pages](const FixtureRequest& request) {
      // Relies on the query containing page= with a number from 1 up; stoul stops at the first
      // character that is no digit. For "lim=100&page=3" this reads 3 and picks pages[2].
      std::size_t page = std::stoul(request.query.substr(request.query.find("page=") + 5));
      return page <= pages.size() ? FixtureResponse::json(pages[page - 1]) : FixtureResponse::json("[]");
    });
  }
  // Takes every request the mirror received, whatever its path, so it suits tests that only pull.
  std::vector<std::string> pulled_queries(std::size_t mirror) {
    std::vector<std::string> out;
    for (const auto& r : mirrors.requests(mirror)) out.push_back(r.query);
    return out;
  }
};

TEST_F(UserLists, RequestsCarryTheTokenAndTheirForms) {
  mirrors.answer(0, "POST", "/api/v1/userlists", status(201, R"({"id":900})"));
  mirrors.answer(0, "PUT", "/api/v1/userlists/77", reply(R"({"id":77})"));
  mirrors.answer(0, "GET", "/api/v1/users/nick", reply(R"({"id":42})"));

  auto id = block_on(shikimori::user_id(*client, "nick", std::string(token)));
  ASSERT_TRUE(id) << id.error().full();
  EXPECT_EQ(*id, 42u);
  ASSERT_TRUE(block_on(shikimori::create_user_list_entry(*client, std::string(token), 42, 5114, "watching")));
  ASSERT_TRUE(block_on(shikimori::update_user_list_entry(*client, std::string(token), 77, "completed")));

  // Recorded in the order of the calls above: lookup, create, update.
  auto requests = mirrors.requests(0);
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(token));
    // Counted over the raw headers in both spellings, since a default Accept sent beside the
    // client's own would not show in a lookup that returns a single value.
    std::size_t accepts = 0;
    for (const auto& [name, value] : r.headers)
      if (name == "Accept" || name == "accept") {
        ++accepts;
        EXPECT_EQ(value, "application/json");
      }
    EXPECT_EQ(accepts, 1u);
    EXPECT_EQ(r.header("User-Agent"), std::string(korvel_parser::http_client::default_user_agent));
  }
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  // A GET has no body, so it must not announce a content type either.
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // The form encodes the brackets in its field names as %5B and %5D, unlike push_query_param,
  // which leaves the key alone.
  EXPECT_EQ(requests[1].body,
            "user_list%5Btarget_id%5D=42&user_list%5Btarget_type%5D=User&user_list%5Banime_id%5D=5114&"
            "user_list%5Bstatus%5D=watching");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, "/api/v1/userlists/77");
  // The entry is named by the path, so the form carries nothing but the new status.
  EXPECT_EQ(requests[2].body, "user_list%5Bstatus%5D=completed");
}

TEST_F(UserLists, EachMirrorsFailureIsRecorded) {
  // The record starts with [" and 151 x, which is 153 bytes. Each Ж takes two, so three of them
  // reach 159 and a fourth would make 161, beyond the limit of 160. The cut falls at 159 and no
  // letter is split.
  std::string long_errors = R"({"errors":[")" + std::string(151, 'x') + "ЖЖЖЖЖ\"]}";
  struct Case {
    std::string name;
    FixtureResponse response;
    // After the status comes the errors member if there is one, otherwise the whole body. It is
    // written out again as compact JSON, so "[1, 2]" turns into [1,2]. A body that does not parse
    // is a failure even with status 200.
    std::string record;
  } cases[] = {
      {"errors of a 404", status(404, R"({"errors":["Not found"],"code":404})"), R"(404 Not Found ["Not found"])"},
      {"no errors member", status(500, R"({"message":"boom"})"), R"(500 Internal Server Error {"message":"boom"})"},
      {"errors object", status(422, R"({"errors":{"status":["is invalid"]}})"),
       R"(422 Unprocessable Content {"status":["is invalid"]})"},
      {"array", status(401, "[1, 2]"), "401 Unauthorized [1,2]"},
      // Cut to 160 bytes, at the last whole character.
      {"long", status(403, long_errors), R"(403 Forbidden [")" + std::string(151, 'x') + "ЖЖЖ"},
      {"empty success", status(200, ""),
       "200 OK json: error decoding response body: EOF while parsing a value at line 1 column 0"},
      {"html success", FixtureResponse::text("<html></html>"),
       "200 OK json: error decoding response body: expected value at line 1 column 1"},
      {"html failure", FixtureResponse::with_status(502, "<html>bad gateway</html>"),
       "502 Bad Gateway json: error decoding response body: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrors.clear();
    mirrors.answer_all("GET", "/api/v1/users/nick", c.response);
    auto id = block_on(shikimori::user_id(*client, "nick", std::string(token)));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), failed_everywhere(c.record));
    // Sent once to each mirror: no retries of its own.
    EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // A round in which all mirrors fail leaves the remembered index alone, so the next case starts
    // at mirror 0 again and its records keep their order.
    EXPECT_EQ(client->mirror(), 0u);
  }
}

TEST_F(UserLists, UserLookup) {
  // The wildcard's id is text and would be refused, so the lookup can succeed only through the
  // exact path set next.
  mirrors.answer(0, "GET", "/api/v1/users/*", reply(R"({"id":"42"})"));
  // The name is encoded as a path segment: Cyrillic letters as their UTF-8 bytes and the space as
  // %20, not as a plus sign.
  mirrors.answer(0, "GET", "/api/v1/users/%D0%98%D0%B2%D0%B0%D0%BD%20K", reply(R"({"id":7,"nickname":"Иван K"})"));
  auto id = block_on(shikimori::user_id(*client, "Иван K", std::string(token)));
  ASSERT_TRUE(id) << id.error().full();
  EXPECT_EQ(*id, 7u);

  // The id has to be a whole, non-negative JSON number in an object: text, -1, 4.5, a list and an
  // absent member are all refused.
  for (std::string body : {R"({"id":"42"})", R"({"id":-1})", R"({"id":4.5})", R"([{"id":1}])", R"({})"}) {
    mirrors.answer(0, "GET", "/api/v1/users/a%26b", reply(body));
    id = block_on(shikimori::user_id(*client, "a&b", std::string(token)));
    ASSERT_FALSE(id) << body;
    // The message shows the name as the caller gave it, not in its encoded form, and lists no
    // mirrors, because the request itself succeeded.
    EXPECT_EQ(id.error().full(), "user `a&b`: no id in response") << body;
  }
}

TEST_F(UserLists, PullReadsPagesOfAHundred) {
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    std::size_t entries;
    // A page of 100 raw entries leads to another request, even if none of them is usable, so
    // exactly one full page costs two requests. A page of 99 ends the pull at once. The limit of
    // twenty pages stops the fourth case at 2000 entries, although a 21st page is ready.
    std::size_t requests;
  } cases[] = {
      {"exactly one page", {entries(100)}, 100, 2},
      {"a page without titles leads on", {unusable(100), entries(99)}, 99, 2},
      {"a short page is the last", {entries(99), entries(100)}, 99, 1},
      {"twenty pages at most", std::vector<std::string>(21, entries(100)), 2000, 20},
      {"an object ends the pull", {R"({"error":"private"})", entries(100)}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrors.clear();
    list_pages(0, c.pages);
    auto pulled = block_on(shikimori::pull_user_lists(*client, "nick", std::string(token)));
    ASSERT_TRUE(pulled) << pulled.error().full();
    // The same hundred ids come back on each of the twenty pages and still count as 2000, so
    // repeated entries are not merged.
    EXPECT_EQ(pulled->size(), c.entries);
    auto queries = pulled_queries(0);
    EXPECT_EQ(queries.size(), c.requests);
    // Pages are numbered from 1 and asked for in sequence, each once.
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(queries[i], fmt::format("lim=100&page={}", i + 1));
  }
}

TEST_F(UserLists, PulledEntries) {
  // Eight elements, of which the first four have a title with an id. The answer is on mirror 2, so
  // the pull must first get past the 404s of mirrors 0 and 1.
  list_pages(2, {R"([
      {"id":5,"status":"planned","score":9,"anime":{"id":10,"name":"Ten","image":{"preview":"/p/10.jpg"}}},
      {"id":"5","status":3,"score":"8","anime":{"id":"11","name":"Eleven"}},
      {"id":-1,"status":"on_hold","anime":{"id":12}},
      {"id":2.5,"score":-3,"anime":{"id":13}},
      {"id":6,"anime":null},
      {"id":7,"anime":{"name":"no id"}},
      {"id":8},
      "text"])"});
  mirrors.answer(0, "GET", "/api/v1/users/nick/userlists", status(404));
  mirrors.answer(1, "GET", "/api/v1/users/nick/userlists", status(404));
  auto pulled = block_on(shikimori::pull_user_lists(*client, "nick", std::string(token)));
  ASSERT_TRUE(pulled) << pulled.error().full();
  // A null title, a title without an id, an absent title and a bare string are skipped without
  // failing the pull.
  ASSERT_EQ(pulled->size(), 4u);
  const auto& list = *pulled;
  EXPECT_EQ(list[0].id, 5u);
  EXPECT_EQ(list[0].status, "planned");
  EXPECT_EQ(list[0].score, 9u);
  EXPECT_EQ(list[0].anime.id, 10u);
  // Relative pictures are made absolute on the mirror that answered.
  EXPECT_EQ(list[0].anime.poster, mirrors.base(2) + "/p/10.jpg");
  // Reading is lenient in part: a title id and a score given as text are converted, but an entry
  // id given as text becomes 0 and a status that is no string becomes empty.
  EXPECT_EQ((std::tuple(list[1].anime.id, list[1].id, list[1].status, list[1].score)),
            (std::tuple(11u, 0u, std::string(), 8u)));
  // A negative entry id also becomes 0, and the entry is kept with its status.
  EXPECT_EQ((std::tuple(list[2].anime.id, list[2].id, list[2].status)), (std::tuple(12u, 0u, std::string("on_hold"))));
  // A fractional id and a negative score both become 0; neither is rounded or wrapped round to a
  // large number.
  EXPECT_EQ((std::tuple(list[3].anime.id, list[3].id, list[3].score)), (std::tuple(13u, 0u, 0u)));
}

TEST_F(UserLists, AFailedPageFailsThePull) {
  for (std::size_t i = 0; i < Mirrors::count; ++i)
    mirrors.handle(i, "GET", "/api/v1/users/nick/userlists", [](const FixtureRequest& request) {
      // Every mirror serves the first page and refuses the second, so trying the others cannot
      // rescue the pull.
      return request.query.ends_with("page=1") ? FixtureResponse::json(entries(100)) : status(500, R"({"e":1})");
    });
  auto pulled = block_on(shikimori::pull_user_lists(*client, "nick", std::string(token)));
  // The hundred entries already read are not returned: the caller gets the complete list or an
  // error, never a part that could be taken for the whole.
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), failed_everywhere(R"(500 Internal Server Error {"e":1})"));
}

TEST_F(UserLists, ListWritesAreNotSentAgainAfterATimeOut) {
  struct Case {
    std::string name;
    // Wrapping each call in a function lets both writes run through the same checks. The captures
    // are references, which is fine as the calls happen within this test.
    std::function<korvel_core::Status()> write;
    std::string method, path;
  } cases[] = {
      {"create", [&] { return block_on(shikimori::create_user_list_entry(*client, std::string(token), 1, 2, "dropped")); },
       "POST", "/api/v1/userlists"},
      {"update", [&] { return block_on(shikimori::update_user_list_entry(*client, std::string(token), 3, "dropped")); },
       "PUT", "/api/v1/userlists/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrors.clear();
    mirrors.answer(0, c.method, c.path, status(422, R"({"errors":["taken"]})"));
    mirrors.answer(1, c.method, c.path, hanging());
    // This mirror would accept the write, so its absence from the hits below shows that the
    // time-out ended the attempt.
    mirrors.answer(2, c.method, c.path, reply("{}"));
    auto written = c.write();
    ASSERT_FALSE(written);
    // The kind comes from the time-out that stopped the write, not from the earlier 422, so a
    // caller can tell that the outcome is unknown.
    EXPECT_TRUE(written.error().is(ErrorKind::timeout));
    // A refusal moves on to the next mirror; a time-out stops, since the change may have been made.
    EXPECT_EQ(written.error().message(),
              failed({mirrors.base(0) + R"(: 422 Unprocessable Content ["taken"])",
                      mirrors.base(1) + ": timeout (not sent to another mirror: the service may have applied it)"}));
    EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{0, 1}));
    // Neither a refusal nor a time-out changes the remembered mirror.
    EXPECT_EQ(client->mirror(), 0u);
  }

  // A read that times out goes on to the next mirror.
  mirrors.clear();
  mirrors.answer(0, "GET", "/api/v1/users/nick", hanging());
  mirrors.answer(1, "GET", "/api/v1/users/nick", reply(R"({"id":5})"));
  auto id = block_on(shikimori::user_id(*client, "nick", std::string(token)));
  ASSERT_TRUE(id);
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(client->mirror(), 1u);
}

TEST_F(UserLists, CatalogueAndUserListShareTheRememberedMirror) {
  // Three refusals push the lookup on to mirror 3, which gives a starting point that differs from
  // the default 0.
  for (std::size_t i = 0; i < 3; ++i) mirrors.answer(i, "GET", "/api/v1/users/nick", status(404, "{}"));
  mirrors.answer(3, "GET", "/api/v1/users/nick", reply(R"({"id":5})"));
  ASSERT_TRUE(block_on(shikimori::user_id(*client, "nick", std::string(token))));
  EXPECT_EQ(client->mirror(), 3u);

  // The catalogue starts where the user list left off...
  mirrors.clear();
  // clear() resets the mirrors but not the client, which still remembers mirror 3. This 404 makes
  // the catalogue move on by itself, to mirror 4.
  mirrors.answer(3, "POST", "/api/graphql", status(404));
  // An empty genre list is a valid answer, so REST is not asked and the hits stay at two.
  mirrors.answer(4, "POST", "/api/graphql", reply(R"({"data":{"genres":[]}})"));
  ASSERT_TRUE(block_on(shikimori::genres(*client)));
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(client->mirror(), 4u);

  // ...and the user list where the catalogue left off.
  mirrors.clear();
  mirrors.answer(4, "GET", "/api/v1/users/nick", reply(R"({"id":5})"));
  ASSERT_TRUE(block_on(shikimori::user_id(*client, "nick", std::string(token))));
  // A single hit: the lookup goes straight to mirror 4 and does not begin again at 0.
  EXPECT_EQ(mirrors.hits(), (std::vector<std::size_t>{4}));
}

TEST_F(UserLists, TheTokenStaysOutOfLogsEventsAndMessages) {
  LogLines log;
  korvel_parser::debug::DebugLog events;
  // A client of its own, as the debug log has to be in the options when the client is made. The
  // fixture's client has none.
  auto options = korvel_parser::HttpOptions::defaults();
  options.debug = events;
  auto logged = mirrors.client(300ms, options);
  // The answers cover different ways to fail, a refusal with a body and a time-out, since each
  // builds its message by its own route.
  mirrors.answer(0, "GET", "/api/v1/users/nick", status(401, R"({"errors":["bad token"]})"));
  mirrors.answer(1, "GET", "/api/v1/users/nick", hanging());
  mirrors.answer(2, "POST", "/api/v1/userlists", hanging());
  std::vector<std::string> messages;
  auto id = block_on(shikimori::user_id(*logged, "nick", std::string(token)));
  ASSERT_FALSE(id);
  // full() is used rather than message(), so that the causes beneath the error are searched as
  // well.
  messages.push_back(id.error().full());
  auto created = block_on(shikimori::create_user_list_entry(*logged, std::string(token), 1, 2, "planned"));
  ASSERT_FALSE(created);
  messages.push_back(created.error().full());
  auto pulled = block_on(shikimori::pull_user_lists(*logged, "nick", std::string(token)));
  ASSERT_FALSE(pulled);
  messages.push_back(pulled.error().full());
  for (const auto& m : messages) EXPECT_EQ(m.find(token), std::string::npos) << m;
  EXPECT_EQ(log.text().find(token), std::string::npos) << log.text();
  // Events are a separate channel from the log lines, so their payloads are searched too.
  for (const auto& e : events.snapshot()) EXPECT_EQ(e.payload.find(token), std::string::npos) << e.payload;

  // A token that cannot be a header value is never sent, with or without it.
  for (std::string bad : {std::string("abc\ndef"), std::string("abc\rdef"), std::string("abc\0def", 7)}) {
    // A line break would end the header and let the rest of the token pass as another one. The
    // zero byte case gives its length of 7, since a plain literal would stop after abc.
    mirrors.clear();
    auto refused = block_on(shikimori::user_id(*client, "nick", bad));
    ASSERT_FALSE(refused);
    // The reason is recorded for each mirror although none was contacted, and it describes the
    // problem without quoting the token.
    EXPECT_EQ(refused.error().message(),
              failed_everywhere("request cannot be built: the token is not a valid header value"));
    EXPECT_EQ(mirrors.total_requests(), 0u);
  }
}

}  // namespace
