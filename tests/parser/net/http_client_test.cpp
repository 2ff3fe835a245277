// The client against a real listener: construction, what a request carries, redirects,
// cookies, charsets, failures told apart, streaming and cancellation.
#include "parser/net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using korvel_test::eventually;

namespace asio = boost::asio;
using namespace korvel_parser::http_client;
using namespace korvel_test_http;
using korvel_core::ErrorKind;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using testing::HasSubstr;
using testing::StartsWith;

// --- construction ------------------------------------------------------------------------------

TEST(HttpClientConstruction, DefaultsAreTheMobileBrowser) {
  auto client = HttpClient::with_defaults();
  ASSERT_TRUE(client);
  // The length is pinned as a number because the next check compares the client with the same
  // constant, and would still pass if that constant were changed.
  EXPECT_EQ(client->user_agent().size(), 132u);
  EXPECT_EQ(client->user_agent(), default_user_agent);
  HeaderMap expected = {
      {"Accept", "*/*"},
      {"User-Agent", std::string(default_user_agent)},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Sec-Ch-Ua", R"("Not.A/Brand";v="8", "Chromium";v="114")"},
      {"Sec-Ch-Ua-Mobile", "?1"},
      {"Sec-Ch-Ua-Platform", R"("Android")"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "same-origin"},
  };
  EXPECT_THAT(client->default_headers(), testing::UnorderedElementsAreArray(expected));
  // The lower-case name has to find the entry too, since header names ignore case. The sizes count
  // the inner quotes, which belong to the value: seven letters of Android and two quotes make 9.
  EXPECT_EQ(find_header(expected, "sec-ch-ua")->size(), 39u);
  EXPECT_EQ(find_header(expected, "Sec-Ch-Ua-Platform")->size(), 9u);

  // And that is what goes on the wire, each once, with nothing of curl's own but Host.
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));
  auto text = block_on(client->get_text(server.base_url() + "/"));
  ASSERT_TRUE(text) << text.error().full();
  auto request = server.requests().at(0);
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(request.header(name), value) << name;
    int seen = 0;
    // Names are compared without case, so a second copy under another spelling would be counted as
    // well.
    for (const auto& h : request.headers) seen += strcasecmp(h.first.c_str(), name.c_str()) == 0;
    EXPECT_EQ(seen, 1) << name;
  }
  // Nine defaults and Host make ten; an eleventh header would be one that the HTTP library added
  // by itself.
  EXPECT_EQ(request.headers.size(), expected.size() + 1) << "Host and the defaults, nothing else";
}

TEST(HttpClientConstruction, OptionHeadersAndUserAgent) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));

  HttpOptions options = HttpOptions::defaults();
  options.user_agent = "korvel-test/1";
  // The list mixes three rules: the user_agent option beats a User-Agent entry, a later entry
  // replaces an earlier one whatever its case, and an entry with a line break in its value or a
  // space in its name is left out without failing the client.
  options.headers = {{"User-Agent", "loses"}, {"X-Line", "a\nb"}, {"X-Kept", "yes"}, {"Bad Name", "x"},
                     {"Accept", "text/html"}, {"x-kept", "replaced"}};
  auto client = make_client(options);
  ASSERT_TRUE(block_on(client.get_text(server.base_url() + "/")));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.header("User-Agent"), "korvel-test/1");
  EXPECT_EQ(request.header("Accept"), "text/html");
  EXPECT_EQ(request.header("X-Kept"), "replaced");
  EXPECT_FALSE(request.header("X-Line"));
  EXPECT_FALSE(request.header("Bad Name"));

  HttpOptions bare = HttpOptions::defaults();
  // Clearing the list takes away the browser headers, but Accept and User-Agent are still filled
  // in.
  bare.headers.clear();
  auto plain = make_client(bare);
  EXPECT_THAT(plain.default_headers(), testing::UnorderedElementsAre(testing::Pair("Accept", "*/*"),
                                                                     testing::Pair("User-Agent", default_user_agent)));
}

// A bad option comes back as an error from create. The proxy cases check only the start of the
// message, up to the colon after the quoted URL, as the reason behind it is the parser's own
// wording.
TEST(HttpClientConstruction, Failures) {
  struct Case {
    std::optional<std::string> proxy;
    std::string user_agent;
    std::string error_start;
  };
  const Case cases[] = {
      {"http://[::1", std::string(default_user_agent), "invalid proxy URL `http://[::1`: "},
      {"http://host:port", std::string(default_user_agent), "invalid proxy URL `http://host:port`: "},
      {std::nullopt, "agent\rwith return", "HTTP client cannot be built: "},
      {std::nullopt, std::string("nul\0", 4), "HTTP client cannot be built: "},
      {std::nullopt, "del\x7F", "HTTP client cannot be built: "},
      // The proxy is read before the client is built.
      {"http://[::1", "agent\rwith return", "invalid proxy URL `http://[::1`: "},
  };
  for (const auto& c : cases) {
    HttpOptions options = HttpOptions::defaults();
    options.proxy = c.proxy;
    options.user_agent = c.user_agent;
    auto client = HttpClient::create(options);
    ASSERT_FALSE(client) << c.error_start;
    EXPECT_THAT(client.error().full(), StartsWith(c.error_start));
  }
  HttpOptions tab = HttpOptions::defaults();
  // Tab is the one control character tried here that a header value may hold; carriage return, NUL
  // and DEL are refused above.
  tab.user_agent = "with\ttab";
  EXPECT_TRUE(HttpClient::create(tab));
}

TEST(HttpClientConstruction, ProxyWithoutSchemeCarriesEveryRequest) {
  FixtureServer proxy;
  proxy.fallback([](const FixtureRequest&) { return FixtureResponse::text("via proxy"); });
  HttpOptions options = HttpOptions::defaults();
  // Only host and port are given, so the client has to take the missing scheme as http.
  options.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  auto client = make_client(options);
  // The .invalid domain is reserved and does not resolve, so an answer can come only if the name
  // is left to the proxy.
  auto text = block_on(client.get_text("http://site.invalid/page?q=1"));
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy gets the full URL in the request line, where an origin server would get just
  // "/page?q=1".
  EXPECT_EQ(proxy.requests()[0].target, "http://site.invalid/page?q=1");
}

// Without a proxy of its own the client takes the environment's, under either spelling of the
// names; a host that NO_PROXY names, and a direct client, go straight to the target.
TEST(HttpClientConstruction, TheEnvironmentsProxyIsTakenUnderEitherName) {
  FixtureServer proxy;
  proxy.fallback([](const FixtureRequest&) { return FixtureResponse::text("via proxy"); });
  FixtureServer site;
  site.on("GET", "/page", FixtureResponse::text("direct"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    const char* no_proxy;
    bool direct_client;
    const char* expected;
  };
  const Case cases[] = {
      {"HTTP_PROXY", nullptr, false, "via proxy"},
      {"http_proxy", nullptr, false, "via proxy"},
      {"ALL_PROXY", nullptr, false, "via proxy"},
      {"HTTP_PROXY", "127.0.0.1", false, "direct"},
      {"http_proxy", "127.0.0.1", false, "direct"},
      {"HTTP_PROXY", nullptr, true, "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " no_proxy=" + (c.no_proxy ? c.no_proxy : "-") + (c.direct_client ? " direct" : ""));
    // All six spellings are cleared first, so that settings of the machine running the test cannot
    // decide a case. The chosen name is set after that, and being declared later it is also undone
    // first.
    korvel_test::ScopedEnv unset[] = {{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                      {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                      {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
    korvel_test::ScopedEnv chosen(c.name, proxy_url);
    // An optional, because the setting has to outlive the if below and last until the request is
    // done.
    std::optional<korvel_test::ScopedEnv> no_proxy;
    if (c.no_proxy) no_proxy.emplace("NO_PROXY", c.no_proxy);
    HttpOptions options = HttpOptions::defaults();
    options.direct = c.direct_client;
    // Both the client and its request are made while the variables are set, so it does not matter
    // here at which of the two moments the environment is read.
    auto client = make_client(options);
    // One proxy server serves all the cases and its list of requests grows, so each case compares
    // with the count it started from.
    const auto before = proxy.requests().size();
    auto text = block_on(client.get_text(site.base_url() + "/page"));
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, c.expected);
    // Wrapped in a string_view to compare the characters; two const char pointers would be
    // compared by address.
    if (std::string_view(c.expected) == "via proxy") {
      ASSERT_EQ(proxy.requests().size(), before + 1);
      EXPECT_EQ(proxy.requests().back().target, site.base_url() + "/page");
    }
  }
}

// --- what one GET sends and gets ---------------------------------------------------------------

TEST(HttpGet, ExtraHeadersReplaceDefaultsAndInvalidOnesAreLeftOut) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));
  auto client = make_client();
  // Good and bad entries go in together, to show that a bad one is dropped alone and the request
  // is still sent with the rest. The two spellings of X-Requested-With also clash with a default,
  // and the last one given wins over both.
  HeaderMap extra = {{"Referer", "https://site.example/"},
                     {"accept", "text/html"},
                     {"X-Injected", "a\r\nEvil: 1"},
                     {"X-Nul", std::string("a\0b", 3)},
                     {"Bad:Name", "x"},
                     {"X-Empty", ""},
                     {"X-Requested-With", "first"},
                     {"x-requested-with", "second"},
                     {"X-Latin", "caf\xC3\xA9"}};
  std::string url = server.base_url() + "/";
  auto response = block_on(client.get(url, extra));
  ASSERT_TRUE(response) << response.error().full();
  auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Referer"), "https://site.example/");
  EXPECT_EQ(request.header("Accept"), "text/html");
  EXPECT_EQ(request.header("X-Requested-With"), "second");
  // An empty value is sent as a header with nothing in it, which differs from a header that is
  // absent.
  EXPECT_EQ(request.header("X-Empty"), "");
  EXPECT_EQ(request.header("X-Latin"), "caf\xC3\xA9");
  EXPECT_EQ(request.header("User-Agent"), default_user_agent);
  // "Evil" and "Bad" are looked for as well: they would turn up if a value were split at its line
  // break or a name at its colon.
  for (const char* absent : {"X-Injected", "Evil", "X-Nul", "Bad:Name", "Bad"}) EXPECT_FALSE(request.header(absent)) << absent;
  int accepts = 0;
  for (const auto& h : request.headers) accepts += strcasecmp(h.first.c_str(), "accept") == 0;
  // The default Accept must be replaced, not joined by a second line in another case.
  EXPECT_EQ(accepts, 1);
}

TEST(HttpGet, AnyStatusIsAResponseWithItsHeadAndEvents) {
  FixtureServer server;
  server.on("GET", "/missing",
            FixtureResponse::with_status(404, "gone").header("X-Two", "1").header("X-Two", "2").header("Server", "t"));
  auto client = make_client();
  korvel_parser::debug::DebugLog log;
  // The log is attached before the request, since both the request event and the response event
  // are expected in it.
  client.set_debug(log);
  std::string url = server.base_url() + "/missing";
  auto response = block_on(client.get(url));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(response->status(), 404);
  // With a repeated header the lookup gives the first value, "1", and does not join the two.
  EXPECT_EQ(response->header("x-two"), "1");
  EXPECT_EQ(response->url(), url);
  auto body = block_on(response->read_all());
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "gone");

  auto seen = events(log);
  // Reading the body above has added no event: the pair describes the request and the arrival of
  // its head.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Event{"http.request", "GET " + url}));
  EXPECT_EQ(seen[1].first, "http.response");
  // The elapsed time differs from run to run, so the text is matched by a pattern. The three
  // escaped bytes are the arrow between URL and status.
  EXPECT_TRUE(std::regex_match(seen[1].second, std::regex("GET " + url + " \xE2\x86\x92 404 \\([0-9]+ ms\\)")))
      << seen[1].second;
}

TEST(HttpGet, ConnectionRefusedAndTimeOutAreToldApart) {
  FixtureServer server;
  server.on("GET", "/slow", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("late");
    // Far longer than the client's 200 ms, so the limit runs out before the head is sent.
    r.delay = 3s;
    return r;
  });
  auto client = korvel_test_http::client_with_timeout(200ms);
  korvel_parser::debug::DebugLog log;
  client.set_debug(log);

  std::string refused = refused_url();
  auto r1 = block_on(client.get(refused));
  ASSERT_FALSE(r1);
  EXPECT_THAT(r1.error().full(), StartsWith("GET request failed: "));
  // Both failures share the same message start, so a caller has to tell them apart by kind; each
  // is checked to have its own kind and not the other.
  EXPECT_TRUE(r1.error().is(ErrorKind::connect));
  EXPECT_FALSE(r1.error().is(ErrorKind::timeout));

  std::string slow = server.base_url() + "/slow";
  auto r2 = block_on(client.get(slow));
  ASSERT_FALSE(r2);
  EXPECT_THAT(r2.error().full(), StartsWith("GET request failed: "));
  EXPECT_TRUE(r2.error().is(ErrorKind::timeout));
  EXPECT_FALSE(r2.error().is(ErrorKind::connect));

  // The time limit covers the body too, not only the wait for the head.
  server.on("GET", "/trickle", [](const FixtureRequest&) {
    // Ten pieces of one byte, 100 ms apart, take about a second. The head arrives within the 200
    // ms limit and the body does not, so get succeeds and read_all fails.
    auto r = FixtureResponse::text(std::string(10, 'x'));
    r.piece_size = 1;
    r.piece_delay = 100ms;
    return r;
  });
  std::string trickle = server.base_url() + "/trickle";
  auto r3 = block_on(client.get(trickle));
  ASSERT_TRUE(r3) << r3.error().full();
  auto body = block_on(r3->read_all());
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().is(ErrorKind::timeout));

  // A single attempt pushes no "http.error".
  EXPECT_EQ(events_of_type(log, "http.error").size(), 0u);
  // The refused, the slow and the trickling request are each logged once, whether or not they got
  // an answer.
  EXPECT_EQ(events_of_type(log, "http.request").size(), 3u);
  // Polled rather than checked at once, because a transfer may be released a moment after its
  // caller has the result.
  EXPECT_TRUE(eventually([] { return active_transfers() == 0; }));
}

TEST(HttpGet, ATimeOutStillFiresWhenAnEarlierOneWentAway) {
  // The earliest deadline belongs to a quick request; once it has gone, the slow request's own
  // deadline must still be kept.
  FixtureServer server;
  korvel_test_http::serve_quick_and_hang(server);
  auto slow = korvel_test_http::client_with_timeout(800ms);
  auto quick = korvel_test_http::client_with_timeout(300ms);

  asio::io_context io;
  std::string hang = server.base_url() + "/hang";
  // The coroutine is queued before the thread starts: run returns as soon as a context has no
  // work, so the other order could end it with nothing done.
  auto pending = asio::co_spawn(io, slow.get(hang), asio::use_future);
  std::thread runner([&io] { io.run(); });
  // The slow request must have reached the server before the quick one starts. Only then are both
  // deadlines pending together, 800 ms and 300 ms, with the quick one first in line.
  ASSERT_TRUE(eventually([&] { return server.count("/hang") == 1; }));
  std::string url = server.base_url() + "/quick";
  // The answer comes before the 300 ms are over, so this deadline is dropped without having fired.
  EXPECT_EQ(block_on(quick.get_text(url)).value_or("failed"), "quick");
  // Blocks until the slow request ends. The timeout kind checked below shows that its own deadline
  // ended it.
  auto result = pending.get();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::timeout)) << result.error().full();
}

TEST(HttpGet, OnlyHttpAndHttpsAreFetched) {
  auto client = make_client();
  // Three well-formed URLs with other schemes and one string that is no URL at all; each fails
  // like any other GET, with the same message start.
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url"}) {
    auto r = block_on(client.get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_THAT(r.error().full(), StartsWith("GET request failed: ")) << url;
  }
}

// --- redirects -------------------------------------------------------------------------------

TEST(HttpRedirects, FollowedUpToTen) {
  FixtureServer server;
  // /hop/N redirects to /hop/N-1 (relative and absolute by turns); /hop/0 redirects to /final.
  const std::string base = server.base_url();
  server.on("GET", "/hop/*", [base](const FixtureRequest& r) {
    // Skips the five characters of "/hop/" to get the number.
    int n = std::stoi(r.path.substr(5));
    std::string next = n == 0 ? "/final" : "/hop/" + std::to_string(n - 1);
    // Even numbers answer 301 and odd ones 302, while multiples of three give an absolute URL. So
    // /hop/9 sends 302 with the full address of /hop/8, and /hop/8 sends 301 with just "/hop/7".
    auto res = FixtureResponse::redirect(n % 2 ? 302 : 301, n % 3 ? next : base + next);
    res.body = "<a href=\"" + next + "\">moved</a>";  // a redirect's own body never shows
    return res;
  });
  server.on("GET", "/final", FixtureResponse::text("arrived"));
  auto client = make_client();

  std::string ten = base + "/hop/9";  // /hop/9 ... /hop/0: ten redirects
  auto response = block_on(client.get(ten));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(response->status(), 200);
  // The response reports the address it ended at, not the one that was asked for.
  EXPECT_EQ(response->url(), base + "/final");
  EXPECT_EQ(block_on(response->read_all()).value_or(""), "arrived");

  std::string eleven = base + "/hop/10";
  auto too_many = block_on(client.get(eleven));
  ASSERT_FALSE(too_many);
  EXPECT_THAT(too_many.error().full(), StartsWith("GET request failed: "));
  // The message is expected to name the limit.
  EXPECT_THAT(too_many.error().full(), HasSubstr("10"));
  // Still the one visit from the first chain: the second, eleven redirects long, is stopped before
  // its last step.
  EXPECT_EQ(server.count("/final"), 1u);
}

TEST(HttpRedirects, ARedirectWithoutLocationIsTheAnswer) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::with_status(302, "no location"));
  auto client = make_client();
  std::string url = server.base_url() + "/";
  auto response = block_on(client.get(url));
  ASSERT_TRUE(response) << response.error().full();
  // With no target to follow, the 302 is handed to the caller with its status and its own body,
  // not turned into an error.
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(block_on(response->read_all()).value_or(""), "no location");
}

TEST(HttpRedirects, AuthorizationNeverReachesAnotherHost) {
  FixtureServer a;
  FixtureServer b;                    // same address, another port
  FixtureServer c("127.0.0.2");       // another address
  for (auto* s : {&a, &b, &c}) s->on("GET", "/landing", FixtureResponse::text("landed"));
  // The port alone differs here, and that already counts as another host for the Authorization
  // header.
  a.on("GET", "/to-b", FixtureResponse::redirect(302, b.base_url() + "/landing"));
  a.on("GET", "/to-c", FixtureResponse::redirect(307, c.base_url() + "/landing"));
  a.on("GET", "/to-self", FixtureResponse::redirect(302, "/landing"));
  auto client = make_client();
  // Referer travels along as a control: it must survive the redirect, which shows that
  // Authorization is taken out by itself and not together with all the extra headers.
  HeaderMap auth = {{"Authorization", "Bearer secret-token"}, {"Referer", "kept"}};

  for (const char* path : {"/to-b", "/to-c", "/to-self"}) {
    std::string url = a.base_url() + path;
    auto text = block_on(client.get_text(url, auth));
    ASSERT_TRUE(text) << path << ": " << text.error().full();
    EXPECT_EQ(*text, "landed");
  }
  // The first request goes to the host the caller named, so it carries the header in full.
  EXPECT_EQ(a.requests_to("/to-b").at(0).header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(b.count("/landing"), 1u);
  EXPECT_FALSE(b.requests_to("/landing")[0].header("Authorization"));
  EXPECT_EQ(b.requests_to("/landing")[0].header("Referer"), "kept");
  ASSERT_EQ(c.count("/landing"), 1u);
  EXPECT_FALSE(c.requests_to("/landing")[0].header("Authorization"));
  ASSERT_EQ(a.count("/landing"), 1u);
  // A redirect within the same host and port keeps the header; dropping it there would break sites
  // that redirect after a login check.
  EXPECT_EQ(a.requests_to("/landing")[0].header("Authorization"), "Bearer secret-token");
}

// --- cookies ---------------------------------------------------------------------------------

TEST(HttpCookies, KeptPerClientAndSharedByItsCopies) {
  FixtureServer server;
  server.on("GET", "/login", FixtureResponse::text("in").header("Set-Cookie", "sid=abc123; Path=/"));
  server.on("GET", "/page", FixtureResponse::text("page"));
  auto first = make_client();
  // Copied before the login, so the cookie can reach the copy only through a store that both
  // share, not through a snapshot taken at copying.
  auto copy = first;
  auto second = make_client();
  std::string login = server.base_url() + "/login";
  std::string page = server.base_url() + "/page";

  ASSERT_TRUE(block_on(first.get_text(login)));
  ASSERT_TRUE(block_on(first.get_text(page)));
  ASSERT_TRUE(block_on(copy.get_text(page)));
  ASSERT_TRUE(block_on(second.get_text(page)));
  auto pages = server.requests_to("/page");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].header("Cookie"), "sid=abc123");
  EXPECT_EQ(pages[1].header("Cookie"), "sid=abc123");
  // The third page request came from the second client, which never logged in and has a store of
  // its own.
  EXPECT_FALSE(pages[2].header("Cookie"));
  // Each client keeps its own connections as well.
  EXPECT_EQ(server.connections(), 2u);
}

// --- body decoding -----------------------------------------------------------------------------

TEST(HttpText, DecodedByTheCharsetOfContentType) {
  FixtureServer server;
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // The same bytes serve two labels of one code page, so a difference between those cases can come
  // only from how the label is read.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6";
  const Case cases[] = {
      {"text/html; charset=windows-1251", cp1251, "Привет, ёж"},
      {"text/html; charset=cp1251", cp1251, "Привет, ёж"},
      {"text/html; charset=\"KOI8-R\"", "\xF0\xD2\xC9\xD7\xC5\xD4, \xA3\xD6", "Привет, ёж"},
      {"text/html; charset=utf-8", "Привет", "Привет"},
      {"text/html", "Привет", "Привет"},
      {"text/html; charset=windows-1251", "\xEF\xBB\xBF\xD0\x9F", "П"},  // the byte order mark wins
      {"text/html; charset=klingon", "\xCF", "\xEF\xBF\xBD"},
      // A Content-Type that breaks the header text rule names no charset: UTF-8.
      {"text/html; charset=windows-1251\x01", "\xCF\xF0, \xB8", "\xEF\xBF\xBD\xEF\xBF\xBD, \xEF\xBF\xBD"},
  };
  auto client = make_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string path = "/page" + std::to_string(i);
    // Each case gets a path of its own, numbered by its index, so that its answer cannot be mixed
    // up with that of another case.
    server.on("GET", path, FixtureResponse::text(cases[i].body, cases[i].content_type));
    std::string url = server.base_url() + path;
    auto text = block_on(client.get_text(url));
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, cases[i].text) << cases[i].content_type;

    // read_text decodes the same, and checks no status.
    auto response = block_on(client.get(url));
    ASSERT_TRUE(response);
    // Takes the response that get returned, which shows that fetching and decoding can be done in
    // two steps with the same result.
    auto again = block_on(HttpClient::read_text(*response));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
}

// --- streaming and abandoning ------------------------------------------------------------------

TEST(HttpStreaming, TheHeadComesBeforeTheBody) {
  FixtureServer server;
  server.on("GET", "/drip", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("aaaabbbbcccc", "text/plain");
    // Four bytes every 300 ms: the pauses are long enough for each piece to be read before the
    // next is sent, so the pieces can be compared one by one.
    r.piece_size = 4;
    r.piece_delay = 300ms;
    return r;
  });
  auto client = make_client();
  std::string url = server.base_url() + "/drip";
  auto response = block_on(client.get(url));
  ASSERT_TRUE(response) << response.error().full();
  EXPECT_EQ(response->status(), 200);
  // The declared length is already readable while most of the body has still to be sent.
  EXPECT_EQ(response->header("Content-Length"), "12");
  std::vector<std::string> pieces;
  for (;;) {
    auto piece = block_on(response->read_chunk());
    ASSERT_TRUE(piece) << piece.error().full();
    // An empty piece means the end of the body; a failure would have been caught by the line
    // above.
    if (piece->empty()) break;
    pieces.push_back(*piece);
  }
  EXPECT_THAT(pieces, testing::ElementsAre("aaaa", "bbbb", "cccc"));
}

TEST(HttpStreaming, ASlowReaderGetsEveryByteInOrder) {
  FixtureServer server;
  std::string big(8 * 1024 * 1024, '\0');
  // The product runs through all 256 byte values, and the second term shifts that run by one every
  // 4096 bytes. Offset 0 holds 0 and offset 4096 holds 1, so swapped blocks of that size do not
  // look alike.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  server.on("GET", "/big", FixtureResponse::text(big, "application/octet-stream"));
  auto client = make_client();
  std::string url = server.base_url() + "/big";
  auto response = block_on(client.get(url));
  ASSERT_TRUE(response) << response.error().full();
  std::string got;
  int reads = 0;
  for (;;) {
    // Reading slowly at first lets the transfer fill its buffer and pause.
    if (reads++ < 5) std::this_thread::sleep_for(50ms);
    auto piece = block_on(response->read_chunk());
    ASSERT_TRUE(piece) << piece.error().full();
    if (piece->empty()) break;
    got += *piece;
  }
  EXPECT_EQ(got.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 8 MiB; the size
  // check above gives the first hint.
  EXPECT_TRUE(got == big);
  // The last read is the empty one, so more than three reads means that the body came in at least
  // three pieces and was not gathered whole first.
  EXPECT_GT(reads, 3);
}

// Patterned bytes, so that a piece out of place or repeated shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The shift is cut to one byte and starts again after 256 blocks of 4096, so the pattern repeats
  // every 1 MiB. A piece misplaced by exactly that distance would not show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

// Reads the whole body with read_chunk_into, always into the same string; `slow_reads` first
// reads wait a while, so that the transfer fills its buffer and pauses.
std::pair<std::string, std::optional<korvel_core::Error>> read_into_one_string(Response& response, int slow_reads) {
  // The piece is declared outside the loop and handed in again with its old bytes, so a read that
  // appended to it instead of replacing them would spoil the result.
  std::string got, piece;
  for (int reads = 0;; ++reads) {
    if (reads < slow_reads) std::this_thread::sleep_for(50ms);
    auto more = block_on(response.read_chunk_into(piece));
    // A failure returns what had arrived before it, so that the caller can check those bytes too.
    if (!more) return {got, more.error()};
    // Here false marks the end, unlike read_chunk, where the end is an empty piece.
    if (!*more) {
      EXPECT_TRUE(piece.empty()) << "the end leaves no bytes behind";
      // Reading past the end must stay harmless: it gives false again, not an error and not a wait
      // for more.
      auto again = block_on(response.read_chunk_into(piece));
      EXPECT_TRUE(again && !*again) << "the end stays the end";
      return {got, std::nullopt};
    }
    // Since the end has a signal of its own, a true result with no bytes would mean nothing to the
    // caller.
    EXPECT_FALSE(piece.empty()) << "a piece has bytes";
    got += piece;
  }
}

TEST(HttpStreaming, PiecesIntoOneStringArriveWholeAndInOrder) {
  struct Case {
    std::string name;
    std::size_t size;
    bool chunked;
    std::size_t piece_size;  // how the server sends it (0: at once)
    int slow_reads;
  };
  // The odd sizes leave a last piece shorter than the others, and the two slow cases hold back the
  // first six reads by 50 ms each.
  const Case cases[] = {
      {"empty", 0, false, 0, 0},
      {"one byte", 1, false, 0, 0},
      {"many small sends", 300 * 1024, false, 1000, 0},
      {"chunked", 1024 * 1024 + 7, true, 64 * 1024, 0},
      {"big, slow reader", 8 * 1024 * 1024, false, 0, 6},
      {"big chunked, slow reader", 6 * 1024 * 1024 + 3, true, 100 * 1000, 6},
  };
  FixtureServer server;
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = patterned(c.size);
    auto answer = FixtureResponse::text(body, "application/octet-stream");
    answer.chunked = c.chunked;
    answer.piece_size = c.piece_size;
    // The index of the case, from the distance between its address and the start of the array.
    // This works because the loop variable is a reference; a copy would have an unrelated address.
    std::string path = "/b/" + std::to_string(&c - cases);
    server.on("GET", path, answer);
    std::string url = server.base_url() + path;
    auto response = block_on(client.get(url));
    ASSERT_TRUE(response) << response.error().full();
    auto [got, failure] = read_into_one_string(*response, c.slow_reads);
    EXPECT_FALSE(failure) << failure->full();
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
  // Bodies read to their end must leave no transfer behind, even where the reader was slow.
  EXPECT_TRUE(eventually([] { return active_transfers() == 0; }));
}

TEST(HttpStreaming, ABodyCutShortGivesItsPiecesThenTheFailure) {
  FixtureServer server;
  auto cut = FixtureResponse::text("");
  // A hand-written answer that promises 100000 bytes and sends 5000.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patterned(5000);
  server.on("GET", "/cut", cut);
  auto client = make_client();
  std::string url = server.base_url() + "/cut";

  auto response = block_on(client.get(url));
  ASSERT_TRUE(response) << response.error().full();
  auto [got, failure] = read_into_one_string(*response, 0);
  // The bytes that did arrive are handed over first, and the failure follows on a later read, so
  // nothing received is lost to a streaming reader.
  EXPECT_TRUE(got == patterned(5000));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->is(ErrorKind::io)) << failure->full();

  // Read whole, the same answer is a failed body, not a short one.
  auto whole = block_on(client.get(url));
  ASSERT_TRUE(whole) << whole.error().full();
  // A caller of read_all gets no part of the body, so it cannot take the 5000 bytes for the whole.
  auto all = block_on(whole->read_all());
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().is(ErrorKind::io)) << all.error().full();
}

TEST(HttpText, WholeBodiesOfEverySizeArriveIntact) {
  // Around the sizes in which the transfer reads and gives room to a body, with and without a
  // declared length; one declares far more than it sends.
  struct Case {
    std::size_t size;
    bool chunked;
  };
  std::vector<Case> cases;
  // The sizes sit just below, at and above 256 KiB, with an empty body at one end and 17 MiB at
  // the other. Each is run twice, with a declared length and chunked.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16 * 1024 + 1}, std::size_t{256 * 1024 - 1},
                           std::size_t{256 * 1024}, std::size_t{256 * 1024 + 1}, std::size_t{3 * 1024 * 1024 + 5},
                           std::size_t{17 * 1024 * 1024}})
    for (bool chunked : {false, true}) cases.push_back({size, chunked});
  FixtureServer server;
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : ""));
    std::string body(c.size, 'k');
    // Every 97th byte becomes a letter that depends on its place: offset 0 gives 'a', offset 97
    // gives 't', as 97 % 26 is 19. All bytes stay ASCII, so decoding as UTF-8 must not change
    // them.
    for (std::size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
    auto answer = FixtureResponse::text(body, "text/plain; charset=utf-8");
    answer.chunked = c.chunked;
    // Pieces of 200000 bytes do not line up with the binary sizes above, so chunk borders fall at
    // uneven places in the body.
    answer.piece_size = c.chunked ? 200 * 1000 : 0;
    std::string path = "/w/" + std::to_string(c.size) + (c.chunked ? "c" : "");
    server.on("GET", path, answer);
    auto text = block_on(client.get_text(server.base_url() + path));
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(text->size(), body.size());
    EXPECT_TRUE(*text == body);
  }

  auto liar = FixtureResponse::text("");
  // Declares one tebibyte and sends five bytes. A transfer that set aside the declared length in
  // advance would ask for memory the machine is unlikely to have; the expected outcome is an
  // ordinary body failure.
  liar.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nshort";
  server.on("GET", "/liar", liar);
  FakeTime time;
  HttpOptions options = HttpOptions::defaults();
  // Installed into the options before the client is made from them. The object is also declared
  // before the client, so it outlives it.
  time.install(options);
  auto patient = make_client(options);
  auto text = block_on(patient.fetch_text(server.base_url() + "/liar"));
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().full(), HasSubstr("reading body failed"));
}

TEST(HttpConnections, OneConnectionCarriesRequestsOneAfterAnother) {
  // A body too big for the socket to take at once makes the transfer wait to write; the
  // connection then goes on reading answers for the requests after it.
  FixtureServer server;
  server.on("GET", "/small", FixtureResponse::text("small"));
  server.on("POST", "/up", [](const FixtureRequest& r) { return FixtureResponse::text(std::to_string(r.body.size())); });
  auto client = make_client();
  // At 24 MiB the body cannot be handed to the socket in one go, which is what makes the transfer
  // wait until it can write again.
  std::string big(24 * 1024 * 1024, 'p');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      auto text = block_on(client.get_text(server.base_url() + "/small"));
      ASSERT_TRUE(text) << text.error().full();
      EXPECT_EQ(*text, "small");
    }
    auto posted = block_on(client.post_json_text(server.base_url() + "/up", big));
    ASSERT_TRUE(posted) << posted.error().full();
    // The answer is read to its end before the next round, as a connection can serve another
    // request only when the last exchange on it is complete.
    auto answer = block_on(posted->read_all());
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(*answer, std::to_string(big.size()));
  }
  // Three rounds of five GETs and one POST make 18 requests. A second connection would mean that
  // one of them left the first unusable.
  EXPECT_EQ(server.connections(), 1u);
}

// Races a GET against a timer. The client and the URL are taken by value, so they live in the
// coroutine's frame and the caller's own may go away while it is suspended.
asio::awaitable<Result<Response>> get_or_give_up(HttpClient client, std::string url, std::chrono::milliseconds after) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, after);
  // The operator finishes when one side does and cancels the other, so a timer that wins abandons
  // the GET in the middle of its wait.
  auto winner = co_await (client.get(url) || timer.async_wait(asio::use_awaitable));
  // Index 0 is the GET. A failed request lands here too, because its error is a returned value,
  // and is passed on unchanged.
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return korvel_core::fail("gave up", ErrorKind::cancelled);
}

TEST(HttpCancellation, AbandoningARequestReleasesItsTransfer) {
  FixtureServer server;
  server.on("GET", "/hang", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("never seen");
    r.delay = 5s;
    return r;
  });
  auto client = make_client();
  // The count covers the whole process, so transfers of earlier tests have to be gone before this
  // one can draw conclusions from it.
  ASSERT_TRUE(eventually([] { return active_transfers() == 0; }));

  // The awaiting coroutine runs on a context of its own, as a server handler would.
  asio::io_context io;
  std::string url = server.base_url() + "/hang";
  // Gives up after 150 ms while the server holds its answer for 5 s, so the timer wins by a wide
  // margin.
  auto done = asio::co_spawn(io, get_or_give_up(client, url, 150ms), asio::use_future);
  std::thread runner([&io] { io.run(); });
  auto result = done.get();
  runner.join();
  ASSERT_FALSE(result);
  // Tells the timer's win from a failure of the request itself, which would carry another message.
  EXPECT_EQ(result.error().message(), "gave up");
  // If the abandoned transfer lived on, the count would stay at one until the server answered.
  EXPECT_TRUE(eventually([] { return active_transfers() == 0; }));

  // Dropping a response midway through its body ends its transfer too.
  server.on("GET", "/endless", [](const FixtureRequest&) {
    // A hundred pieces at 100 ms each take about ten seconds, so the body is far from finished
    // when the response is dropped.
    auto r = FixtureResponse::text(std::string(1000, 'z'));
    r.piece_size = 10;
    r.piece_delay = 100ms;
    return r;
  });
  std::string endless = server.base_url() + "/endless";
  {
    auto response = block_on(client.get(endless));
    ASSERT_TRUE(response);
    // The head has been received but the body is still coming, so the transfer counts as active
    // until the response goes out of scope.
    EXPECT_EQ(active_transfers(), 1u);
  }
  EXPECT_TRUE(eventually([] { return active_transfers() == 0; }));
}

TEST(HttpConcurrency, ManyRequestsInFlightFromSeveralThreads) {
  FixtureServer server;
  server.on("GET", "/n/*", [](const FixtureRequest& r) {
    // Echoes the part after "/n/", so every answer can be matched to its own request.
    auto res = FixtureResponse::text(r.path.substr(3));
    res.delay = 20ms;
    return res;
  });
  auto client = make_client();
  constexpr int threads = 4, per_thread = 50;
  // Atomic, since the coroutines that count it up run on four threads.
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // taken by reference, which holds as the threads are joined before those objects go away.
    workers.emplace_back([&, t] {
      asio::io_context io;
      for (int i = 0; i < per_thread; ++i) {
        // Unique across threads while each makes fewer than 1000 requests: thread 2 with i = 7
        // asks for 2007.
        std::string id = std::to_string(t * 1000 + i);
        // Client, URL and id are captured by value because they are needed after this turn of the
        // loop has ended; the coroutines do not start until run is called below.
        asio::co_spawn(
            io,
            [&good, client, url = server.base_url() + "/n/" + id, id]() -> asio::awaitable<void> {
              auto text = co_await client.get_text(url);
              // A failed request or an answer meant for another one is simply not counted, and
              // shows up in the total at the end.
              if (text && *text == id) ++good;
            },
            asio::detached);
      }
      // Starts the fifty coroutines of this thread and returns when the last of them is done.
      io.run();
    });
  }
  for (auto& w : workers) w.join();
  // All 200 must have received their own id; one mix-up between transfers makes the number fall
  // short.
  EXPECT_EQ(good.load(), threads * per_thread);
}

// --- the public-target hook --------------------------------------------------------------------

TEST(HttpTargetCheck, RefusesAddressesBeforeConnectingRedirectsIncluded) {
  FixtureServer outside;                // plays a public host
  FixtureServer inside("127.0.0.2");    // plays a private one
  inside.on("GET", "/secret", FixtureResponse::text("secret"));
  outside.on("GET", "/jump", FixtureResponse::redirect(302, inside.base_url() + "/secret"));
  outside.on("GET", "/fine", FixtureResponse::text("fine"));

  // Shared ownership lets the check keep the list and its mutex alive for as long as the client
  // holds the check.
  auto seen = std::make_shared<std::vector<std::string>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  HttpOptions options = HttpOptions::defaults();
  options.target_check = [seen, seen_mutex](std::string_view address) {
    // The check may be called on another thread than the test's, so the list is guarded here and
    // again where it is read at the end.
    std::lock_guard lock(*seen_mutex);
    seen->emplace_back(address);
    // False refuses the address. The check is given the bare address without a port, as the
    // comparison shows.
    return address != "127.0.0.2";
  };
  auto client = make_client(options);

  std::string fine = outside.base_url() + "/fine";
  // The allowed address works as usual with the check in place.
  EXPECT_EQ(block_on(client.get_text(fine)).value_or("failed"), "fine");

  std::string jump = outside.base_url() + "/jump";
  auto r = block_on(client.get(jump));
  ASSERT_FALSE(r);
  // The message is compared in full: it names the refused address, and not the URL that the caller
  // asked for.
  EXPECT_EQ(r.error().full(), "GET request failed: connection to 127.0.0.2 not allowed: not a public address");
  EXPECT_FALSE(r.error().is(ErrorKind::connect));  // not a transport failure to retry
  // The redirect was followed only as far as the check, so the second server has not even seen a
  // connection opened.
  EXPECT_EQ(inside.connections(), 0u);
  std::lock_guard lock(*seen_mutex);
  EXPECT_THAT(*seen, testing::Contains("127.0.0.1"));
  // The redirect's target went through the check as well, not just the address of the first
  // request.
  EXPECT_THAT(*seen, testing::Contains("127.0.0.2"));
}

}  // namespace
