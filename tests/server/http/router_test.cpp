// The router: matching with parameters, literal preference, exact paths, per-method handlers,
// HEAD for GET, 405 with Allow, the fallback, and the attached state.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "server/http/errors.hpp"
#include "server/http/blocking.hpp"
#include "server/http/router.hpp"
#include "tests/server/support/raw_http.hpp"

namespace korvel_server::http {
namespace {

namespace asio = boost::asio;
using korvel_test::RawClient;
using korvel_test::request;
using korvel_test::TestServer;

// Answers "{pattern}|{name}={value}|..." so that a test sees which route ran with what.
Handler echo_route() {
  // The pattern and parameters come from the context, not the request target, so the body shows
  // what the router decided. GET /api/catalog/123 answers "GET /api/catalog/{id}|id=123".
  return [](Request& req, RouteContext& ctx) -> asio::awaitable<Response> {
    // The method goes in front because a GET route also answers HEAD, and the body, or its length,
    // then shows which of the two the handler saw.
    std::string out = std::string(method_name(req.method())) + " " + std::string(ctx.pattern());
    for (const auto& [name, value] : ctx.params()) out += "|" + std::string(name) + "=" + value;
    co_return Response::text(200, out);
  };
}

// The shapes of the real table: literal siblings of parameters, shared paths, two parameters.
Router table_like_router() {
  Router r;
  r.get("/api/catalog", echo_route());
  // This literal shares its position with {id} below. It must win for the exact path, yet give way
  // when a longer path continues only under {id}.
  r.get("/api/catalog/genres", echo_route());
  r.get("/api/catalog/{id}", echo_route());
  r.get("/api/catalog/{id}/related", echo_route());
  // Two methods on one pattern share one path entry. GET is registered before POST, and the Allow
  // texts below depend on that order.
  r.get("/api/window/fullscreen", echo_route());
  r.post("/api/window/fullscreen", echo_route());
  // There is no GET here, so HEAD must not show up in the Allow text of this path.
  r.put("/api/library/{id}", echo_route());
  r.del("/api/library/{id}", echo_route());
  r.get("/api/health", echo_route());
  r.get("/api/stream/{video_id}", echo_route());
  r.get("/api/stream/{video_id}/p", echo_route());
  r.get("/api/stream/{video_id}/subs/{index}", echo_route());
  r.post("/api/settings/welcome", echo_route());
  // The wrapper itself answers unmatched paths below /api/ with a plain 404. Other paths reach
  // this inner handler, including /api without a slash and /API in capitals. No route matched, so
  // the pattern prints as empty brackets.
  r.fallback(errors::api_aware_fallback([](Request& req, RouteContext& ctx) -> asio::awaitable<Response> {
    co_return Response::text(200, fmt::format("front end {} {} [{}]", req.method_text(), req.path(), ctx.pattern()));
  }));
  return r;
}

TEST(RouterDispatch, OverTcp) {
  TestServer server(table_like_router().service());
  RawClient client(server.port());

  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
    // An empty optional demands that the header is absent, so a stray Allow on a 200 or 404 answer
    // fails the case too.
    std::optional<std::string> allow = std::nullopt;
  };
  // In gen%72es the escape stands for r, but literals are compared undecoded, so the segment
  // misses genres and lands in {id}, where it is decoded to genres. In %D0%B0%ZZ the first two
  // escapes become bytes and the malformed third stays as text.
  const Case cases[] = {
      {"GET", "/api/catalog", 200, "GET /api/catalog"},
      {"GET", "/api/catalog?page=2&x", 200, "GET /api/catalog"},
      {"GET", "/api/catalog/genres", 200, "GET /api/catalog/genres"},
      {"GET", "/api/catalog/123", 200, "GET /api/catalog/{id}|id=123"},
      // The literal branch leads nowhere: the parameter takes the segment.
      {"GET", "/api/catalog/genres/related", 200, "GET /api/catalog/{id}/related|id=genres"},
      // Parameters are decoded; literals are compared as received.
      {"GET", "/api/catalog/a%20b%2Fc", 200, "GET /api/catalog/{id}|id=a b/c"},
      {"GET", "/api/catalog/%D0%B0%ZZ", 200, "GET /api/catalog/{id}|id=\xD0\xB0%ZZ"},
      {"GET", "/api/catalog/gen%72es", 200, "GET /api/catalog/{id}|id=genres"},
      {"GET", "/api/stream/5/subs/2", 200, "GET /api/stream/{video_id}/subs/{index}|video_id=5|index=2"},
      {"GET", "/api/stream/7/p?u=x", 200, "GET /api/stream/{video_id}/p|video_id=7"},
      {"PUT", "/api/library/+7", 200, "PUT /api/library/{id}|id=+7"},
      {"DELETE", "/api/library/9", 200, "DELETE /api/library/{id}|id=9"},
      {"POST", "/api/window/fullscreen", 200, "POST /api/window/fullscreen"},
      // Exact paths: a trailing slash, an empty segment or other letter case is another path.
      {"GET", "/api/health/", 404, "not found"},
      {"GET", "/api/catalog/", 404, "not found"},
      {"GET", "/api//catalog", 404, "not found"},
      {"GET", "/api/nothing?x=1", 404, "not found"},
      {"POST", "/api/", 404, "not found"},
      {"GET", "/API/health", 200, "front end GET /API/health []"},
      {"GET", "/api", 200, "front end GET /api []"},
      {"GET", "/library", 200, "front end GET /library []"},
      {"POST", "/library", 200, "front end POST /library []"},
      {"GET", "/", 200, "front end GET / []"},
      // Wrong methods.
      {"DELETE", "/api/health", 405, "", "GET,HEAD"},
      {"POST", "/api/catalog/5", 405, "", "GET,HEAD"},
      {"GET", "/api/library/5", 405, "", "PUT,DELETE"},
      {"PATCH", "/api/window/fullscreen", 405, "", "GET,HEAD,POST"},
      {"GET", "/api/settings/welcome", 405, "", "POST"},
      {"HEAD", "/api/settings/welcome", 405, "", "POST"},
      {"BREW", "/api/health", 405, "", "GET,HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    auto r = client.exchange(request(c.method, c.target, server.port()));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("allow"), c.allow);
    // The 404 cases are the ones answered by the API-aware fallback, which labels its short body
    // as plain text.
    if (c.status == 404) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }

  // HEAD is answered by the GET handler, which sees HEAD as the method.
  auto head = client.exchange(request("HEAD", "/api/catalog/42", server.port()), true);
  EXPECT_EQ(head.status, 200);
  // The length must be that of the body the handler produced, 28 bytes here. A handler that saw
  // GET would have produced 27.
  EXPECT_EQ(head.header("content-length"), std::to_string(std::string("HEAD /api/catalog/{id}|id=42").size()));
  // An ordinary exchange through the same client checks that the HEAD answer left nothing behind
  // that would be taken for the next response.
  EXPECT_EQ(client.exchange(request("GET", "/api/health", server.port())).body, "GET /api/health");
}

TEST(RouterDispatch, AllowTexts) {
  auto r = table_like_router();
  EXPECT_EQ(r.allow("/api/health"), "GET,HEAD");
  EXPECT_EQ(r.allow("/api/window/fullscreen"), "GET,HEAD,POST");
  // The argument is the registered pattern with its braces, not a request path such as
  // /api/library/5.
  EXPECT_EQ(r.allow("/api/library/{id}"), "PUT,DELETE");
  EXPECT_EQ(r.allow("/api/settings/welcome"), "POST");
  EXPECT_EQ(r.allow("/api/none"), std::nullopt);
  // Registration order decides, HEAD always right after GET.
  Router other;
  // POST comes first this time, so a fixed method order inside the router would give the wrong
  // text.
  other.post("/x", echo_route());
  other.get("/x", echo_route());
  EXPECT_EQ(other.allow("/x"), "POST,GET,HEAD");
}

TEST(RouterDispatch, NoFallbackAnswers404Empty) {
  Router r;
  r.get("/api/health", echo_route());
  auto service = r.service();
  Request req("GET", "/other");
  // The service is called directly, without a socket. With neither a route nor a fallback, the
  // router itself must supply the 404.
  auto res = call_blocking(service, req);
  EXPECT_EQ(res.status, 404);
  EXPECT_TRUE(res.body.bytes().empty());
}

TEST(RouterDispatch, ServiceKeepsTheTableItWasMadeFrom) {
  Router r;
  r.get("/a", echo_route());
  // The service takes its own copy of the routes at this point. Routes have to be registered
  // before this call, since /b, added afterwards, stays unknown to it.
  auto service = r.service();
  r.get("/b", echo_route());
  Request req("GET", "/b");
  EXPECT_EQ(call_blocking(service, req).status, 404);
}

struct AppLike {
  // Starting at 41 lets one increment give 42, a value that neither an untouched nor a freshly
  // made default object would show.
  int value = 41;
};
// This type is never attached. It serves to ask for state under the wrong type in the death test.
struct OtherState {};

TEST(RouterState, HandlersGetTheAttachedHandle) {
  auto state = std::make_shared<AppLike>();
  Router r;
  r.post("/bump", [](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    // The handle points at the same object the test holds, so the increment is visible through the
    // test's own pointer afterwards.
    auto s = ctx.state<AppLike>();
    ++s->value;
    co_return Response::text(200, std::to_string(s->value));
  });
  r.fallback([](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    co_return Response::text(200, std::to_string(ctx.state<AppLike>()->value));
  });
  // State may be attached after the handlers are registered, because they look it up when they
  // run. It is attached before the service is made.
  r.attach(state);
  auto service = r.service();
  Request bump("POST", "/bump");
  auto bumped = call_blocking(service, bump);
  EXPECT_EQ(collect_body(bumped).value(), "42");
  // No route matches this path, so the fallback runs. It reads the 42 left by the first request,
  // which shows that the state is shared between requests and reaches the fallback too.
  Request other("GET", "/elsewhere");
  auto res = call_blocking(service, other);
  EXPECT_EQ(res.body.bytes(), "42");
  EXPECT_EQ(state->value, 42);
  EXPECT_GE(state.use_count(), 2);  // the router holds a clone
}

TEST(RouterState, NoStateAttachedIsNull) {
  Router r;
  // Starting at false makes the test fail if the handler never runs. The reference capture is
  // valid because call_blocking returns before the variable goes out of scope.
  bool null = false;
  r.get("/", [&null](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    null = ctx.state<AppLike>() == nullptr;
    co_return Response::empty(204);
  });
  auto service = r.service();
  Request req("GET", "/");
  call_blocking(service, req);
  EXPECT_TRUE(null);
}

TEST(RouterDeathTest, ProgrammingErrorsStopAssembly) {
  // Each block runs in a child process that has to die, and the text is a pattern matched against
  // its error output. The second registration is what kills this one.
  EXPECT_DEATH(
      {
        Router r;
        r.get("/api/health", echo_route());
        r.get("/api/health", echo_route());
      },
      "two GET handlers for `/api/health`");
  // The methods differ, so this is no duplicate route. Parameter names at one position must still
  // agree across the routes that share it.
  EXPECT_DEATH(
      {
        Router r;
        r.put("/api/library/{id}", echo_route());
        r.del("/api/library/{key}", echo_route());
      },
      "parameter `key` where another route has `id`");
  EXPECT_DEATH({ Router().get("api/health", echo_route()); }, "does not begin with /");
  // A parameter has to fill its whole segment, so literal text in front of the brace is refused at
  // registration.
  EXPECT_DEATH({ Router().get("/api/x{id}", echo_route()); }, "bad segment");
  EXPECT_DEATH(
      {
        Router r;
        r.get("/", [](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
          // Asking for a type other than the attached one ends the process, whereas asking with
          // nothing attached yields null. The mismatch shows up only when the handler runs, so a
          // request has to be made.
          ctx.state<OtherState>();
          co_return Response::empty(200);
        });
        r.attach(std::make_shared<AppLike>());
        auto service = r.service();
        Request req("GET", "/");
        call_blocking(service, req);
      },
      "state of type");
}

TEST(RouterDecode, PercentDecoding) {
  // A percent sign without two hex digits after it stays as it is, also at the end of the input.
  // Hex digits may be lower case, and a plus sign is not turned into a space.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},     {"a%20b", "a b"}, {"%41%42", "AB"}, {"%4", "%4"},     {"%", "%"},
      {"%zz1", "%zz1"},   {"100%", "100%"}, {"%2B", "+"},     {"+", "+"},       {"%e2%86%92", "\xE2\x86\x92"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace korvel_server::http
