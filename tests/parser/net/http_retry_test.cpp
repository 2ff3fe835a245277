// The retry rules of the GET and POST families, their waits on a fake clock, the protection
// pages they recognise, and the events and warning lines they leave.
#include "parser/net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/fixture_server.hpp"

namespace {

using namespace korvel_parser::http_client;
using namespace korvel_test_http;
using korvel_parser::debug::DebugLog;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using testing::ElementsAre;
using testing::StartsWith;

// A client with fake time and a debug log.
struct Rig {
  // The time-out is a plain client option and does not go through the fake clock's sleep, so it
  // never shows up among the recorded waits.
  explicit Rig(std::chrono::milliseconds timeout = 30s) : client(make(timeout)) {}

  // make() uses both time and log while client is being initialised. Members are initialised in
  // the order they are declared, so these two must stay above client.
  FakeTime time;
  DebugLog log;
  HttpClient client;

  std::vector<std::string> of_type(std::string_view type) const { return events_of_type(log, type); }

 private:
  HttpClient make(std::chrono::milliseconds timeout) {
    HttpOptions options = HttpOptions::defaults();
    options.timeout = timeout;
    // of_type() later reads the client's events back through this same log member.
    options.debug = log;
    time.install(options);
    return *HttpClient::create(options);
  }
};

// Answers the listed responses in turn, the last one from then on.
korvel_test::Handler in_turn(std::vector<FixtureResponse> answers) {
  // The position and the list sit behind shared pointers, so copies of the handler carry on one
  // sequence. With two answers, requests 0, 1 and 2 get indexes 0, 1 and 1. The list must not be
  // empty, since size() - 1 would then wrap round.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto shared = std::make_shared<std::vector<FixtureResponse>>(std::move(answers));
  return [next, shared](const FixtureRequest&) {
    std::size_t i = next->fetch_add(1);
    return (*shared)[std::min(i, shared->size() - 1)];
  };
}

FixtureResponse status(int code, std::string body = "body") { return FixtureResponse::with_status(code, std::move(body)); }

// The page holds both things a body can contribute, a script and a marker in its path, so it
// counts as a challenge without any header. The markup takes 81 bytes; a smaller size would cut
// into it.
std::string challenge_page(std::size_t size) {
  std::string page = "<html><head><script src=\"/.within.website/x/cmd/anubis/main.mjs\"></script></head>";
  page.resize(size, ' ');
  return page;
}

// --- the GET family ----------------------------------------------------------------------------

TEST(HttpGetRetries, ThreeAttemptsOn5xxWithGrowingWaits) {
  // Three attempts have two waits between them, the second twice as long as the first. There is no
  // wait after the last attempt, whose status becomes the error.
  FixtureServer server;
  server.on("GET", "/", status(503));
  Rig rig;
  std::string url = server.base_url() + "/";
  auto text = block_on(rig.client.get_text(url));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full(), "GET " + url + ": HTTP 503 Service Unavailable");
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(400, 800));
  EXPECT_EQ(server.count("/"), 3u);
  EXPECT_THAT(rig.of_type("http.request"), ElementsAre("GET " + url, "GET " + url, "GET " + url));
  // The time is 0 ms because the fake clock moves just during waits, and each GET attempt is timed
  // on its own, without the waits between attempts.
  std::string answered = "GET " + url + " \u2192 503 (0 ms)";
  EXPECT_THAT(rig.of_type("http.response"), ElementsAre(answered, answered, answered));
  // Running out of attempts on a status leaves neither an error event nor a retry event. The
  // repeated request events are the log's sole sign of the retries.
  EXPECT_TRUE(rig.of_type("http.error").empty());
  EXPECT_TRUE(rig.of_type("http.retry").empty());
}

// A 429 or a 5xx is asked for again while attempts remain, and other statuses end the loop at
// once. After a retry the newest answer decides, so 599, 599, 404 is reported as a 404.
TEST(HttpGetRetries, WhichAnswersEndTheLoop) {
  struct Case {
    const char* name;
    std::vector<FixtureResponse> answers;
    std::size_t attempts;
    std::vector<double> waits;
    std::optional<std::string> text;     // the result of get_text, or
    std::string error;                   // its error after "GET {url}: "
  };
  // The Cloudflare row would be a wall for a POST, but a GET reports it as an ordinary 403. The
  // 204 row is a success whose text is empty.
  const Case cases[] = {
      {"429 then 200", {status(429), FixtureResponse::text("fine")}, 2, {400}, "fine", ""},
      {"500 502 200", {status(500), status(502), FixtureResponse::text("third")}, 3, {400, 800}, "third", ""},
      {"599 twice, then 404", {status(599), status(599), status(404)}, 3, {400, 800}, std::nullopt, "HTTP 404 Not Found"},
      {"404 at once", {status(404)}, 1, {}, std::nullopt, "HTTP 404 Not Found"},
      {"418 at once", {status(418)}, 1, {}, std::nullopt, "HTTP 418 <unknown status code>"},
      {"403 from Cloudflare is no wall here",
       {status(403).header("Server", "cloudflare")},
       1,
       {},
       std::nullopt,
       "HTTP 403 Forbidden"},
      {"204", {status(204, "")}, 1, {}, "", ""},
  };
  for (const auto& c : cases) {
    // A new server and rig for each row start the request count, the waits and the answer sequence
    // from zero.
    FixtureServer server;
    server.on("GET", "/", in_turn(c.answers));
    Rig rig;
    std::string url = server.base_url() + "/";
    auto text = block_on(rig.client.get_text(url));
    EXPECT_EQ(server.count("/"), c.attempts) << c.name;
    EXPECT_EQ(rig.time.waits_ms(), c.waits) << c.name;
    // This asks whether a text is expected at all, not whether it is non-empty: the 204 row
    // expects an empty string and must take this branch.
    if (c.text) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().full();
      EXPECT_EQ(*text, *c.text) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().full(), "GET " + url + ": " + c.error) << c.name;
    }
  }
}

// fetch_text hands the last response over with its status as data, where get_text would turn the
// same 503 into an error. The distinct body shows that it is the third answer and not the first
// 503.
TEST(HttpGetRetries, TheThirdAnswerIsReturnedWhateverItsStatus) {
  FixtureServer server;
  server.on("GET", "/", in_turn({status(503), status(429), status(503, "still down")}));
  Rig rig;
  std::string url = server.base_url() + "/";
  auto response = block_on(rig.client.fetch_text(url));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->text, "still down");
}

TEST(HttpGetRetries, TransportFailuresAreRetriedWithoutAnErrorEvent) {
  Rig rig;
  // Nothing listens on this port, so each attempt logs a request but no response, and the waits
  // are the same as for a 5xx.
  std::string url = refused_url("/api");
  auto text = block_on(rig.client.get_text(url));
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().full(), StartsWith("GET request failed: "));
  EXPECT_TRUE(text.error().is(korvel_core::ErrorKind::connect));
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(400, 800));
  EXPECT_EQ(rig.of_type("http.request").size(), 3u);
  EXPECT_TRUE(rig.of_type("http.response").empty());
  EXPECT_TRUE(rig.of_type("http.error").empty());

  // An address that does not parse goes the same way.
  Rig other;
  // The blank in the host makes the address invalid. The GET loop still goes through its three
  // attempts, whereas a POST gives up on such an address at once.
  auto bad = block_on(other.client.get_text("http://exa mple.com/"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full(), StartsWith("GET request failed: "));
  EXPECT_THAT(other.time.waits_ms(), ElementsAre(400, 800));
}

TEST(HttpGetRetries, ABodyCutShortIsARetriedReadFailure) {
  FixtureServer server;
  FixtureResponse cut;
  // The header promises 1000 bytes and 9 follow, so the failure comes while the body is read,
  // after a good status. The whole request is then repeated, not just the read.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nonly this";
  server.on("GET", "/", cut);
  Rig rig;
  std::string url = server.base_url() + "/";
  auto text = block_on(rig.client.get_text(url));
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().full(), StartsWith("GET " + url + ": reading body failed: "));
  EXPECT_EQ(server.count("/"), 3u);
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(400, 800));
}

TEST(HttpGetChallenge, AnubisPagesFailAtOnce) {
  struct Case {
    const char* name;
    FixtureResponse answer;
    bool challenge;
  };
  auto page = [](std::string body) { return FixtureResponse::text(std::move(body)); };
  // This page has a script but no marker, so the verdict in the rows that use it depends on the
  // header they add.
  const std::string script = "<html><script>solve()</script>" + std::string(1970, ' ');  // 2,000 bytes
  // Of several Set-Cookie headers just the first is searched, so a marker in the second goes
  // unnoticed. A cookie value holding a control byte counts as having no marker.
  const Case cases[] = {
      {"Server: Anubis", page(script).header("Server", "Anubis"), true},
      {"marker cookie", page(script).header("Set-Cookie", "within.website-x-cmd-anubis-auth=; Path=/"), true},
      {"marker only in the second cookie",
       page(script).header("Set-Cookie", "a=1").header("Set-Cookie", "b=within.website"),
       false},
      {"unreadable cookie", page(script).header("Set-Cookie", "c=\x01within.website"), false},
      {"script path marker", page(challenge_page(3000)), true},
      {"403 challenge", FixtureResponse::with_status(403, script).header("Server", "anubis"), true},
      {"exactly 16384 bytes", page(challenge_page(16384)), false},
      {"16383 bytes", page(challenge_page(16383)), true},
      {"no script", page(std::string(2000, 'x')).header("Server", "anubis"), false},
  };
  for (const auto& c : cases) {
    FixtureServer server;
    server.on("GET", "/", c.answer);
    Rig rig;
    std::string url = server.base_url() + "/";
    auto text = block_on(rig.client.get_text(url));
    // One request is right for every row: a challenge is not retried, and the pages that are no
    // challenge come back as final answers.
    EXPECT_EQ(server.count("/"), 1u) << c.name;
    if (!c.challenge) {
      // GoogleTest builds the streamed message just when the check fails, so text.error() is not
      // touched when there is a text.
      EXPECT_TRUE(text || c.answer.status >= 300) << c.name << ": " << text.error().full();
      EXPECT_TRUE(rig.of_type("http.error").empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(text) << c.name;
    std::string message = "GET " + url + ": HTTP " + status_with_reason(static_cast<std::uint16_t>(c.answer.status)) +
                          " - Anubis browser challenge (cannot be passed over plain HTTP)";
    EXPECT_EQ(text.error().full(), message) << c.name;
    // The event puts "GET url: " in front of the full message, which already begins that way, so
    // the URL appears twice in it.
    EXPECT_THAT(rig.of_type("http.error"), ElementsAre("GET " + url + ": " + message)) << c.name;
  }
}

TEST(HttpGetChallenge, AChallengeServersOverloadIsRetriedFirst) {
  FixtureServer server;
  const std::string script = "<script>x</script>";
  // The header and the script would make this a challenge with status 200, but 503 is not a
  // challenge status. It goes through the normal retries and ends as a plain status error without
  // an error event.
  server.on("GET", "/", status(503, script).header("Server", "anubis"));
  Rig rig;
  std::string url = server.base_url() + "/";
  auto text = block_on(rig.client.get_text(url));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full(), "GET " + url + ": HTTP 503 Service Unavailable");
  EXPECT_EQ(server.count("/"), 3u);
  EXPECT_TRUE(rig.of_type("http.error").empty());
}

// Without a log the retry rule is the same: the 502 costs one wait of 400 ms and the second answer
// is returned.
TEST(HttpGetRetries, AClientWithoutALogBehavesTheSame) {
  FixtureServer server;
  server.on("GET", "/", in_turn({status(502), FixtureResponse::text("ok")}));
  FakeTime time;
  HttpOptions options = HttpOptions::defaults();
  time.install(options);
  auto client = *HttpClient::create(options);
  EXPECT_FALSE(client.debug());
  std::string url = server.base_url() + "/";
  EXPECT_EQ(block_on(client.get_text(url)).value_or("failed"), "ok");
  EXPECT_THAT(time.waits_ms(), ElementsAre(400));
}

// --- the POST family -----------------------------------------------------------------------------

TEST(HttpPostRetries, FourBadGatewaysReturnTheFourth) {
  FixtureServer server;
  // Numbered bodies tell the four answers apart: the first request and three retries. When the
  // retries are used up, a POST returns the last response as it is, where get_text would report an
  // error.
  server.on("POST", "/submit", in_turn({status(502, "1"), status(502, "2"), status(502, "3"), status(502, "4")}));
  // Lines are collected just while this object lives, so it has to exist before the call that logs
  // them.
  WarningLines warnings;
  Rig rig;
  std::string url = server.base_url() + "/submit";
  FormFields form = {{"a", "1"}};
  auto response = block_on(rig.client.post_form(url, form));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(response->status(), 502);
  EXPECT_EQ(block_on(response->read_all()).value_or(""), "4");
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(1200, 1500, 1800));
  EXPECT_THAT(warnings.lines(), ElementsAre("korvel_parser::http_client: HTTP 502, retry 1/3 in 1.2s",
                                            "korvel_parser::http_client: HTTP 502, retry 2/3 in 1.5s",
                                            "korvel_parser::http_client: HTTP 502, retry 3/3 in 1.8s"));
  // A POST logs one request event for the whole call and a retry event for each repeat. The GET
  // family does the opposite, with a request event per attempt and no retry events.
  EXPECT_THAT(rig.of_type("http.request"), ElementsAre("POST " + url));
  EXPECT_THAT(rig.of_type("http.retry"),
              ElementsAre("POST " + url + " \u2192 502; retry 1 in 1.2s", "POST " + url + " \u2192 502; retry 2 in 1.5s",
                          "POST " + url + " \u2192 502; retry 3 in 1.8s"));
  // Its milliseconds cover every wait.
  EXPECT_THAT(rig.of_type("http.response"), ElementsAre("POST " + url + " \u2192 502 (4500 ms)"));
}

// The value is read as decimal seconds; a fraction, an exponent and blanks around it are accepted.
// Anything above 30 s is held to 30 s, so both 120 and 30.01 give 30000 ms. A negative,
// non-finite, hexadecimal, empty or otherwise unreadable value, the date form included, falls back
// to the first normal wait of 1200 ms.
TEST(HttpPostRetries, RetryAfterDecidesTheWait) {
  struct Case {
    std::string retry_after;
    double wait_ms;
  };
  const Case cases[] = {
      {"120", 30000},  {"0", 0},       {"2.5", 2500},  {" 3 ", 3000},  {"1e1", 10000}, {"30.01", 30000},
      {"-1", 1200},    {"nan", 1200},  {"inf", 1200},  {"0x10", 1200}, {"", 1200},     {"2.5s", 1200},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1200},
  };
  for (const auto& c : cases) {
    FixtureServer server;
    server.on("POST", "/", in_turn({status(503).header("Retry-After", c.retry_after), status(200)}));
    Rig rig;
    std::string url = server.base_url() + "/";
    auto response = block_on(rig.client.post_json_text(url, "{}"));
    ASSERT_TRUE(response) << response.error().full();
    EXPECT_EQ(response->status(), 200);
    // The "0" row still expects one recorded wait, of zero length: the client goes through its
    // sleep function even then.
    EXPECT_THAT(rig.time.waits_ms(), ElementsAre(c.wait_ms)) << "Retry-After: " << c.retry_after;
  }
}

// The POST family is stricter than the GET family: 429, 501 and 505 come back after one request. A
// 404 or 403 is also a response here and not an error, so callers must look at the status
// themselves.
TEST(HttpPostRetries, OtherStatusesAreReturnedAtOnce) {
  for (int code : {501, 429, 505, 404, 403, 200}) {
    FixtureServer server;
    // The server name keeps the 403 row from being taken for a protection wall.
    server.on("POST", "/", status(code).header("Server", "nginx"));
    Rig rig;
    std::string url = server.base_url() + "/";
    auto response = block_on(rig.client.post_json_text(url, "{}"));
    ASSERT_TRUE(response) << code << ": " << response.error().full();
    EXPECT_EQ(response->status(), code);
    EXPECT_EQ(server.count("/"), 1u) << code;
    EXPECT_TRUE(rig.time.waits_ms().empty()) << code;
  }
}

// Ten attempts have nine waits between them, growing by 300 ms from 1200 to 1200 + 8 * 300 = 3600
// ms. Transport failures get more attempts than bad statuses, which stop after three retries.
TEST(HttpPostRetries, TenTransportFailuresEndTheCall) {
  WarningLines warnings;
  Rig rig;
  std::string url = refused_url("/post");
  auto response = block_on(rig.client.post_json_text(url, "{\"a\":1}"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().full(), StartsWith("POST json request failed: request failed after 10 transport attempts: "));
  EXPECT_TRUE(response.error().is(korvel_core::ErrorKind::connect));
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(1200, 1500, 1800, 2100, 2400, 2700, 3000, 3300, 3600));

  auto lines = warnings.lines();
  ASSERT_EQ(lines.size(), 9u);
  // MatchesRegex has to match the whole line, hence the ".*" for the transport's own wording. The
  // number in brackets is the attempt that failed, so it is one more than the index.
  EXPECT_THAT(lines[0], testing::MatchesRegex("korvel_parser::http_client: \\[1\\] transport error: .*; retrying in 1\\.2s"));
  EXPECT_THAT(lines[8], testing::MatchesRegex("korvel_parser::http_client: \\[9\\] transport error: .*; retrying in 3\\.6s"));
  auto retries = rig.of_type("http.retry");
  // The tenth failure is not followed by a retry, so it leaves the error event checked below
  // instead of a tenth retry event.
  ASSERT_EQ(retries.size(), 9u);
  EXPECT_THAT(retries[0], StartsWith("POST " + url + " transport error: "));
  // The error event carries the inner message, without the operation's prefix.
  auto errors = rig.of_type("http.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("POST " + url + ": request failed after 10 transport attempts: "));
  EXPECT_THAT(rig.of_type("http.request"), ElementsAre("POST " + url));
  EXPECT_TRUE(rig.of_type("http.response").empty());

  // The form variant says so.
  FormFields form = {{"x", "y"}};
  Rig form_rig;
  auto form_response = block_on(form_rig.client.post_form(url, form));
  ASSERT_FALSE(form_response);
  EXPECT_THAT(form_response.error().full(), StartsWith("POST form request failed: request failed after 10 transport attempts: "));
}

TEST(HttpPostRetries, BothKindsOfRetryShareOneBackoff) {
  FixtureServer server;
  FixtureResponse slow = status(200, "late");
  // The answer comes after 2 s while the rig allows 200 ms, so the client gives up first. The
  // server has still used up that answer, and the next request gets the following one.
  slow.delay = 2s;
  server.on("POST", "/", in_turn({status(502), slow, slow, FixtureResponse::text("done")}));
  Rig rig(200ms);
  std::string url = server.base_url() + "/";
  auto response = block_on(rig.client.post_json_text(url, "{}"));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(block_on(response->read_all()).value_or(""), "done");
  // A status retry of 1.2 s, then two time-outs waiting 1.5 s and 1.8 s.
  EXPECT_THAT(rig.time.waits_ms(), ElementsAre(1200, 1500, 1800));
  auto retries = rig.of_type("http.retry");
  ASSERT_EQ(retries.size(), 3u);
  // Index 0 is the retry after the 502; index 1 is the first time-out, worded as a transport
  // error.
  EXPECT_THAT(retries[1], StartsWith("POST " + url + " transport error: "));
}

// Just some transport failures are repeated: a refused connection and a time-out are, these three
// are not. Their message therefore lacks the "after 10 transport attempts" part.
TEST(HttpPostRetries, OtherTransportFailuresAreNotRetried) {
  FixtureResponse dropped;
  dropped.drop = true;
  FixtureServer server;
  server.on("POST", "/drop", dropped);
  // A 307 redirect keeps the method, so the followed request is again a POST, meets this same
  // route and goes round until the client's redirect limit.
  server.on("POST", "/loop", FixtureResponse::redirect(307, "/loop"));
  const std::pair<const char*, std::string> cases[] = {
      {"dropped connection", server.base_url() + "/drop"},
      {"too many redirects", server.base_url() + "/loop"},
      {"unparseable address", "http://exa mple/"},
  };
  for (const auto& [name, url] : cases) {
    Rig rig;
    auto response = block_on(rig.client.post_json_text(url, "{}"));
    ASSERT_FALSE(response) << name;
    EXPECT_THAT(response.error().full(), StartsWith("POST json request failed: request failed: ")) << name;
    EXPECT_TRUE(rig.time.waits_ms().empty()) << name;
    auto errors = rig.of_type("http.error");
    ASSERT_EQ(errors.size(), 1u) << name;
    EXPECT_THAT(errors[0], StartsWith("POST " + url + ": request failed: ")) << name;
  }
}

// The wall check comes before the retry rule. Otherwise the 503 row would be repeated like any
// other 503, and the request count below would not be 1.
TEST(HttpPostWalls, DdosProtectionIsAnErrorNeverRetried) {
  struct Case {
    FixtureResponse answer;
    std::optional<std::string> error;
  };
  FixtureResponse guard_close = status(200).header("Server", "ddos-guard");
  // With status 200 the server name alone is not enough, so it is the closing connection that
  // makes this answer a wall.
  guard_close.close = true;
  const Case cases[] = {
      {status(403).header("Server", "Cloudflare"), "DDoS protection detected (Server: Cloudflare): HTTP 403"},
      {guard_close, "DDoS protection detected (Server: ddos-guard): HTTP 200"},
      {status(503).header("Server", "cloudflare").header("Connection", "close"),
       "DDoS protection detected (Server: cloudflare): HTTP 503"},
      {status(403).header("Server", "nginx"), std::nullopt},
      {status(403).header("Server", "cloudflare-nginx"), std::nullopt},
  };
  for (const auto& c : cases) {
    FixtureServer server;
    server.on("POST", "/", c.answer);
    Rig rig;
    std::string url = server.base_url() + "/";
    FormFields form = {{"q", "1"}};
    auto response = block_on(rig.client.post_form(url, form));
    EXPECT_EQ(server.count("/"), 1u);
    if (!c.error) {
      // A server that merely resembles a known name gives a normal 403 response, not an error.
      ASSERT_TRUE(response) << response.error().full();
      EXPECT_EQ(response->status(), c.answer.status);
      continue;
    }
    ASSERT_FALSE(response);
    // The message quotes the Server header as it was sent, capitals included, and the event below
    // carries the same text without the operation's prefix.
    EXPECT_EQ(response.error().full(), "POST form request failed: " + *c.error);
    EXPECT_THAT(rig.of_type("http.error"), ElementsAre("POST " + url + ": " + *c.error));
    EXPECT_TRUE(rig.of_type("http.response").empty());
  }
}

// --- what a POST sends -------------------------------------------------------------------------

TEST(HttpPostBodies, FormAndJsonByteForByte) {
  FixtureServer server;
  server.on("POST", "/*", FixtureResponse::text("ok"));
  Rig rig;
  // The fields cover the encoding rules: UTF-8 bytes become percent escapes, "&" and "=" are
  // escaped in names and values, and a blank becomes "+". An empty value keeps its "=", and the
  // pairs stay in the order given.
  FormFields form = {{"name", "Ван Пис"}, {"a&b", "c=d"}, {"sp", "x y"}, {"empty", ""}};
  std::string form_url = server.base_url() + "/form";
  ASSERT_TRUE(block_on(rig.client.post_form(form_url, form)));
  auto sent = server.requests_to("/form").at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "name=%D0%92%D0%B0%D0%BD+%D0%9F%D0%B8%D1%81&a%26b=c%3Dd&sp=x+y&empty=");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));

  // A large body goes without an "Expect: 100-continue" round trip.
  std::string json = R"({"query":"query { animes { id } }","pad":")" + std::string(5000, 'p') + "\"}";
  std::string json_url = server.base_url() + "/json";
  ASSERT_TRUE(block_on(rig.client.post_json_text(json_url, json)));
  sent = server.requests_to("/json").at(0);
  EXPECT_EQ(sent.body, json);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_FALSE(sent.header("Expect"));
  EXPECT_EQ(sent.header("User-Agent"), default_user_agent);
}

TEST(HttpPostBodies, ExtraHeadersKeepTheirContentType) {
  FixtureServer server;
  server.on("POST", "/", FixtureResponse::text("ok"));
  Rig rig;
  // The first header replaces the client's own Content-Type although its name is in lower case.
  // The second holds a line break, which would split the header block; it is left out, and the
  // request goes ahead with the others.
  HeaderMap headers = {{"content-type", "application/json; charset=utf-8"},
                       {"X-Broken", "line\nfeed"},
                       {"Authorization", "Bearer t"}};
  std::string url = server.base_url() + "/";
  ASSERT_TRUE(block_on(rig.client.post_json_text(url, "[1]", headers)));
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
  // Reading the header by name yields one value and could hide a duplicate, so the raw list is
  // counted, ignoring case.
  int content_types = 0;
  for (const auto& h : sent.headers) content_types += strcasecmp(h.first.c_str(), "content-type") == 0;
  EXPECT_EQ(content_types, 1);
  EXPECT_FALSE(sent.header("X-Broken"));
  EXPECT_EQ(sent.header("Authorization"), "Bearer t");
  EXPECT_EQ(sent.body, "[1]");
}

// Callers that keep only the outermost message (the catalogue's mirror walk) must still see the
// transport's own description of what went wrong.
TEST(HttpFailureMessages, TheTransportDescriptionIsPartOfTheMessage) {
  FixtureServer server;
  FixtureResponse cut;
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nonly this";
  server.on("GET", "/cut", cut);
  FixtureResponse dropped;
  dropped.drop = true;
  server.on("POST", "/drop", dropped);
  const std::string refused = refused_url("/x");
  const std::string cut_url = server.base_url() + "/cut";

  struct Case {
    const char* name;
    // Each case is a function of the client, so it can be run on a new rig in the loop. The
    // lambdas capture the server and URLs by reference, which holds because these outlive the
    // table.
    std::function<korvel_core::Error(const HttpClient&)> run;
    std::string prefix;
  };
  const Case cases[] = {
      {"get", [&](const HttpClient& c) { return block_on(c.get(refused)).error(); }, "GET request failed: "},
      {"get_text", [&](const HttpClient& c) { return block_on(c.get_text(refused)).error(); }, "GET request failed: "},
      {"body cut short", [&](const HttpClient& c) { return block_on(c.get_text(cut_url)).error(); },
       "GET " + cut_url + ": reading body failed: "},
      {"post, refused", [&](const HttpClient& c) { return block_on(c.post_json_text(refused, "{}")).error(); },
       "POST json request failed: request failed after 10 transport attempts: "},
      {"post, dropped",
       [&](const HttpClient& c) {
         // form is local to the lambda, and block_on finishes the call before it goes out of
         // scope.
         FormFields form = {{"a", "b"}};
         return block_on(c.post_form(server.base_url() + "/drop", form)).error();
       },
       "POST form request failed: request failed: "},
  };
  for (const auto& c : cases) {
    Rig rig;
    korvel_core::Error error = c.run(rig.client);
    EXPECT_THAT(error.message(), StartsWith(c.prefix)) << c.name;
    // The exact wording belongs to the transport, so the test just asks that something follows the
    // prefix.
    EXPECT_GT(error.message().size(), c.prefix.size()) << c.name << ": no description after the prefix";
    // full() equal to message() means that no cause adds to the text. A caller printing the whole
    // chain thus sees the description once.
    EXPECT_EQ(error.full(), error.message()) << c.name << ": the description is not repeated as a cause";
  }
  // The kind survives being written into the text.
  Rig rig;
  // Callers can go on testing the kind of an error instead of searching its text.
  EXPECT_TRUE(block_on(rig.client.get(refused)).error().is(korvel_core::ErrorKind::connect));
}

}  // namespace
