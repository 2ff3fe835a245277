// The layers around the router: their order, the cross-origin layer, the body limit, the request
// log and the access rules (with a real non-loopback peer inside a network namespace).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <boost/asio.hpp>

#include "parser/debug/debug.hpp"
#include "server/http/errors.hpp"
#include "server/http/blocking.hpp"
#include "server/http/layers.hpp"
#include "server/http/request_log.hpp"
#include "server/http/router.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/support/process.hpp"

namespace korvel_server::http {
namespace {

namespace asio = boost::asio;
using korvel_test::RawClient;
using korvel_test::request;
using korvel_test::TestServer;
using namespace std::chrono_literals;

// Records the order in which layers and handlers see a request and its answer.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(steps, {});
  }
};

Middleware tracing(std::shared_ptr<Trace> trace, std::string name) {
  return [trace, name](Request& req, const Service& next) -> asio::awaitable<Response> {
    trace->add(name + ">");
    Response res = co_await next(req);
    trace->add("<" + name + " " + std::to_string(res.status));
    co_return res;
  };
}

Router small_router(std::shared_ptr<Trace> trace) {
  Router r;
  r.get("/api/health", [trace](Request&, RouteContext&) -> asio::awaitable<Response> {
    trace->add("health");
    co_return Response::json(200, R"({"status":"ok"})");
  });
  r.post("/api/settings", [trace](Request& req, RouteContext&) -> asio::awaitable<Response> {
    trace->add("settings");
    auto body = co_await req.read_body();
    if (!body) co_return Response::text(413, body.error().message);
    co_return Response::text(200, std::to_string(body->size()));
  });
  r.get("/api/stream/{video_id}", [trace](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    trace->add("stream");
    co_return Response::text(200, std::string(*ctx.param("video_id")));
  });
  r.fallback(errors::api_aware_fallback([trace](Request&, RouteContext&) -> asio::awaitable<Response> {
    trace->add("front end");
    co_return Response::text(200, "<html>", "text/html");
  }));
  return r;
}

// The stack in its order, with a tracing middleware where the request log sits.
Service full_stack(std::shared_ptr<Trace> trace, std::uint16_t port) {
  return wrap(cors_layer(CorsOptions{{fmt::format("http://127.0.0.1:{}", port)}, AccessOptions{port, {"/api/stream/"}}}),
              wrap(body_limit_layer(),
                   wrap(tracing(trace, "log"), wrap(access_layer(AccessOptions{port, {"/api/stream/"}}),
                                                    small_router(trace).service()))));
}

// A server whose service is made once its port is known.
class StackServer {
 public:
  explicit StackServer(std::shared_ptr<Trace> trace) : holder_(std::make_shared<Service>()) {
    auto holder = holder_;
    server_ = std::make_unique<TestServer>([holder](Request& req) { return (*holder)(req); });
    *holder_ = full_stack(std::move(trace), server_->port());
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::shared_ptr<Service> holder_;
  std::unique_ptr<TestServer> server_;
};

TEST(MiddlewareOrder, EachLayerSeesWhatItShould) {
  auto trace = std::make_shared<Trace>();
  std::vector<std::string> seen;
  Service chain = wrap(tracing(trace, "a"), wrap(tracing(trace, "b"), [trace](Request&) -> asio::awaitable<Response> {
                         trace->add("handler");
                         co_return Response::empty(204);
                       }));
  Request req("GET", "/");
  EXPECT_EQ(call_blocking(chain, req).status, 204);
  EXPECT_EQ(trace->take(), (std::vector<std::string>{"a>", "b>", "handler", "<b 204", "<a 204"}));

  StackServer server(trace);
  RawClient client(server.port());
  auto port = server.port();
  auto own_origin = fmt::format("Origin: http://127.0.0.1:{}\r\n", port);

  // OPTIONS stops at the cross-origin layer, with or without a route.
  for (const char* target : {"/api/health", "/api/nowhere", "/"}) {
    auto r = client.exchange(request("OPTIONS", target, port));
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("vary"), "origin, access-control-request-method, access-control-request-headers");
  }
  EXPECT_TRUE(trace->take().empty());
  // ...once it has passed the access rules, as every other method does.
  auto rebound = client.exchange(request("OPTIONS", "/api/health", port, "Host: evil.example\r\n"));
  EXPECT_EQ(rebound.status, 403);
  EXPECT_FALSE(rebound.header("access-control-allow-methods"));
  EXPECT_TRUE(trace->take().empty());

  // A declared body over the limit stops at the body limit: neither the log nor the handler
  // sees it, the cross-origin headers still come.
  auto big = client.exchange(request("POST", "/api/settings", port, own_origin + "Content-Length: 8388609\r\n"));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "length limit exceeded");
  EXPECT_EQ(big.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(big.header("access-control-allow-origin"), fmt::format("http://127.0.0.1:{}", port));
  EXPECT_EQ(big.header("access-control-allow-credentials"), "true");
  EXPECT_TRUE(trace->take().empty());

  // Exactly the limit passes, and the handler reads all of it.
  RawClient second(port);
  std::string body(8388608, 'j');
  auto fits = second.exchange(request("POST", "/api/settings", port, "", body));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, "8388608");
  EXPECT_EQ(trace->take(), (std::vector<std::string>{"log>", "settings", "<log 200"}));

  // Refusals of the access rules and the router's own answers pass through the log.
  auto refused = second.exchange(request("GET", "/api/health", port, "Host: evil.example\r\n"));
  EXPECT_EQ(refused.status, 403);
  auto wrong_method = second.exchange(request("DELETE", "/api/health", port));
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("allow"), "GET,HEAD");
  EXPECT_EQ(second.exchange(request("GET", "/api/unknown", port)).status, 404);
  EXPECT_EQ(trace->take(), (std::vector<std::string>{"log>", "<log 403", "log>", "<log 405", "log>", "<log 404"}));
}

TEST(MiddlewareCors, Headers) {
  Service inner = [](Request&) -> asio::awaitable<Response> {
    co_return Response::text(200, "inner").with_header("Vary", "accept-encoding");
  };
  auto service = wrap(cors_layer(CorsOptions{}), inner);
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";

  struct Case {
    const char* name;
    const char* method;
    Headers headers;
    std::optional<std::string> allow_origin;
    std::optional<std::string> allow_methods;
    std::optional<std::string> allow_headers;
    std::string body;
  };
  auto h = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    Headers out;
    for (auto [k, v] : list) out.add(k, v);
    return out;
  };
  const Case cases[] = {
      {"own origin", "GET", h({{"Origin", "http://127.0.0.1:10300"}}), "http://127.0.0.1:10300", {}, {}, "inner"},
      {"foreign origin", "GET", h({{"Origin", "http://evil.example"}}), {}, {}, {}, "inner"},
      {"near miss", "GET", h({{"Origin", "http://127.0.0.1:10301"}}), {}, {}, {}, "inner"},
      {"no origin", "POST", {}, {}, {}, {}, "inner"},
      {"preflight", "OPTIONS",
       h({{"Origin", "http://127.0.0.1:10300"},
          {"Access-Control-Request-Method", "PUT"},
          {"Access-Control-Request-Headers", "content-type, x-thing"}}),
       "http://127.0.0.1:10300", "PUT", "content-type, x-thing", ""},
      {"bare options", "OPTIONS", {}, {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req(c.method, "/api/health", c.headers);
    auto res = call_blocking(service, req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body.bytes(), c.body);
    auto opt = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
    EXPECT_EQ(opt(res.headers.get("access-control-allow-origin")), c.allow_origin);
    EXPECT_EQ(opt(res.headers.get("access-control-allow-methods")), c.allow_methods);
    EXPECT_EQ(opt(res.headers.get("access-control-allow-headers")), c.allow_headers);
    EXPECT_EQ(res.headers.get("access-control-allow-credentials"), "true");
    EXPECT_FALSE(res.headers.contains("access-control-max-age"));
    EXPECT_FALSE(res.headers.contains("access-control-expose-headers"));
    auto varies = res.headers.get_all("vary");
    ASSERT_FALSE(varies.empty());
    EXPECT_EQ(varies.back(), vary);
    if (std::string_view(c.method) != "OPTIONS") {
      EXPECT_EQ(varies.front(), "accept-encoding");
    }
  }
}

TEST(MiddlewareBodyLimit, DeclaredLengths) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {{"0", 0},          {"8388608", 8388608}, {"+12", 12},  {"007", 7},
                        {"", std::nullopt}, {"-1", std::nullopt}, {"1 2", std::nullopt},
                        {"+", std::nullopt}, {"99999999999999999999999", unlimited}};
  for (const auto& c : cases) {
    Headers headers;
    headers.add("Content-Length", c.value);
    Request req("POST", "/", headers);
    EXPECT_EQ(declared_length(req), c.length) << c.value;
  }
  Request none("POST", "/");
  EXPECT_EQ(declared_length(none), std::nullopt);

  // The cap the layer leaves on the request: the declared length, else the limit.
  std::uint64_t cap_seen = 0;
  Service inner = [&cap_seen](Request& req) -> asio::awaitable<Response> {
    cap_seen = req.body_cap();
    co_return Response::empty(200);
  };
  auto service = wrap(body_limit_layer(100), inner);
  for (auto [value, cap] : std::initializer_list<std::pair<const char*, std::uint64_t>>{{"100", 100}, {"+7", 7}, {"0", 0}}) {
    Headers headers;
    headers.add("content-length", value);
    Request req("POST", "/", headers);
    EXPECT_EQ(call_blocking(service, req).status, 200);
    EXPECT_EQ(cap_seen, cap) << value;
  }
  Request chunked("POST", "/");
  call_blocking(service, chunked);
  EXPECT_EQ(cap_seen, 100u);
  Headers over;
  over.add("content-length", "101");
  Request big("POST", "/", over);
  EXPECT_EQ(call_blocking(service, big).status, 413);
}

TEST(MiddlewareRequestLog, WhichAnswersBecomeEvents) {
  struct Case {
    const char* path;
    std::uint16_t status;
    bool debug;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {"/", 200, true, std::nullopt},
      {"/library", 404, false, std::nullopt},
      {"/api", 500, true, std::nullopt},
      {"/API/health", 500, true, std::nullopt},
      {"/api/health", 200, false, std::nullopt},
      {"/api/health", 200, true, "http.request"},
      {"/api/health", 399, false, std::nullopt},
      {"/api/health", 400, false, "http.error"},
      {"/api/health", 404, true, "http.error"},
      {"/api/", 200, true, "http.request"},
      {"/api/debug/events", 500, true, std::nullopt},
      {"/api/debugger", 500, true, std::nullopt},
      {"/api/img", 502, true, std::nullopt},
      {"/api/imgs", 502, true, std::nullopt},
      {"/api/stream/5/p", 502, true, std::nullopt},
      {"/api/stream/5", 502, false, "http.error"},
      {"/api/stream/5/subs/0", 200, true, "http.request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_event_type(c.path, c.status, c.debug), c.type) << c.path << " " << c.status << " " << c.debug;

  using std::chrono::microseconds;
  EXPECT_EQ(request_event_payload("GET", "/api/search", 200, std::chrono::milliseconds(35)),
            "GET /api/search \u2192 200 (35 ms)");
  EXPECT_EQ(request_event_payload("GET", "/x", 200, microseconds(1900)), "GET /x \u2192 200 (1 ms)");
  EXPECT_EQ(request_event_payload("GET", "/x", 200, microseconds(999)), "GET /x \u2192 200 (0 ms)");
  EXPECT_EQ(request_event_payload("BREW", "/x", 418, std::chrono::seconds(2)), "BREW /x \u2192 418 (2000 ms)");
}

TEST(MiddlewareRequestLog, RecordsAndMarks) {
  korvel_parser::debug::DebugLog log;
  std::atomic<bool> debug{false};
  Service inner = [](Request& req) -> asio::awaitable<Response> {
    if (req.path() == "/api/search") co_return Response::text(502, "upstream");
    if (req.path() == "/cached") co_return Response::text(200, "x").with_header("Cache-Control", "public, max-age=86400").with_header("cache-control", "immutable");
    co_return Response::text(200, "ok").with_header("Cache-Control", "max-age=5");
  };
  auto service = wrap(request_log_layer(log, [&debug] { return debug.load(std::memory_order_relaxed); }), inner);
  auto run = [&](const char* method, const char* target) {
    Request req(method, target);
    return call_blocking(service, req);
  };

  auto cached = run("GET", "/cached");
  EXPECT_EQ(cached.headers.get_all("cache-control"), std::vector<std::string_view>{"no-cache"});
  EXPECT_EQ(run("GET", "/").headers.get("cache-control"), "no-cache");
  // API answers keep their headers as the handler set them.
  EXPECT_EQ(run("GET", "/api/health").headers.get("cache-control"), "max-age=5");
  EXPECT_EQ(log.len(), 0u);

  auto failed = run("GET", "/api/search?q=naruto");
  EXPECT_EQ(failed.status, 502);
  ASSERT_EQ(log.len(), 1u);
  auto event = log.snapshot().back();
  EXPECT_EQ(event.event_type, "http.error");
  EXPECT_TRUE(event.payload.starts_with("GET /api/search \u2192 502 (")) << event.payload;
  EXPECT_TRUE(event.payload.ends_with(" ms)"));

  debug = true;
  run("QUERY", "/api/health");
  run("GET", "/api/debug/status");
  run("GET", "/index.html");
  ASSERT_EQ(log.len(), 2u);
  event = log.snapshot().back();
  EXPECT_EQ(event.event_type, "http.request");
  EXPECT_TRUE(event.payload.starts_with("QUERY /api/health \u2192 200 (")) << event.payload;
}

TEST(MiddlewareAccess, Decisions) {
  AccessOptions options{10300, {"/api/stream/"}, {"/api/cast/status"}};
  auto peer = [](const char* address) { return Peer::from_address(address, 5000); };
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Peer peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> refusal;
  };
  const std::pair<std::string, std::string> own_host{"Host", "127.0.0.1:10300"};
  const Case cases[] = {
      {"loopback, own host", "GET", "/api/health", peer("127.0.0.1"), {own_host}, std::nullopt},
      {"other loopback address", "GET", "/api/health", peer("127.8.9.10"), {own_host}, std::nullopt},
      {"ipv6 loopback", "GET", "/api/health", peer("::1"), {{"Host", "[::1]:10300"}}, std::nullopt},
      {"mapped loopback", "GET", "/", peer("::ffff:127.0.0.1"), {{"Host", "LOCALHOST:10300"}}, std::nullopt},
      {"lan peer", "GET", "/api/health", peer("192.168.1.20"), {own_host}, "peer 192.168.1.20 is not on the loopback"},
      {"lan peer, front end", "GET", "/", peer("10.0.0.2"), {own_host}, "peer 10.0.0.2 is not on the loopback"},
      {"lan peer, mapped", "GET", "/", peer("::ffff:10.0.0.2"), {own_host}, "peer ::ffff:10.0.0.2 is not on the loopback"},
      {"lan peer, stream", "GET", "/api/stream/4", peer("192.168.1.20"), {{"Host", "192.168.1.5:10300"}}, std::nullopt},
      {"lan peer, playlist part", "GET", "/api/stream/4/p?u=x", peer("192.168.1.20"), {}, std::nullopt},
      {"lan peer, stream without slash", "GET", "/api/stream", peer("192.168.1.20"), {own_host},
       "peer 192.168.1.20 is not on the loopback"},
      {"rebinding host", "GET", "/api/settings", peer("127.0.0.1"), {{"Host", "evil.example:10300"}},
       "host `evil.example:10300` is not this server"},
      {"host without port", "GET", "/api/settings", peer("127.0.0.1"), {{"Host", "localhost"}},
       "host `localhost` is not this server"},
      {"host on another port", "GET", "/api/settings", peer("127.0.0.1"), {{"Host", "127.0.0.1:80"}},
       "host `127.0.0.1:80` is not this server"},
      {"no host", "GET", "/api/settings", peer("127.0.0.1"), {}, "host `` is not this server"},
      // Names that merely begin with one of ours are someone else's (DNS rebinding).
      {"host beginning with localhost", "GET", "/api/settings", peer("127.0.0.1"),
       {{"Host", "localhost.evil.example:10300"}}, "host `localhost.evil.example:10300` is not this server"},
      {"host beginning with the loopback address", "GET", "/api/settings", peer("127.0.0.1"),
       {{"Host", "127.0.0.1.nip.example:10300"}}, "host `127.0.0.1.nip.example:10300` is not this server"},
      {"foreign host on a stream", "GET", "/api/stream/1", peer("127.0.0.1"), {{"Host", "evil.example"}}, std::nullopt},
      {"own origin post", "POST", "/api/settings", peer("127.0.0.1"), {own_host, {"Origin", "http://127.0.0.1:10300"}},
       std::nullopt},
      {"localhost origin put", "PUT", "/api/library/1", peer("127.0.0.1"), {own_host, {"Origin", "http://localhost:10300"}},
       std::nullopt},
      {"foreign origin post", "POST", "/api/settings", peer("127.0.0.1"), {own_host, {"Origin", "https://evil.example"}},
       "origin `https://evil.example` is not allowed"},
      {"foreign origin delete", "DELETE", "/api/library/1", peer("127.0.0.1"), {own_host, {"Origin", "http://evil.example"}},
       "origin `http://evil.example` is not allowed"},
      {"opaque origin", "PUT", "/api/library/1", peer("127.0.0.1"), {own_host, {"Origin", "null"}},
       "origin `null` is not allowed"},
      {"https origin is another origin", "POST", "/api/settings", peer("127.0.0.1"),
       {own_host, {"Origin", "https://127.0.0.1:10300"}}, "origin `https://127.0.0.1:10300` is not allowed"},
      {"origin beginning with localhost", "POST", "/api/settings", peer("127.0.0.1"),
       {own_host, {"Origin", "http://localhost.evil.example:10300"}},
       "origin `http://localhost.evil.example:10300` is not allowed"},
      {"foreign origin on a read", "GET", "/api/settings", peer("127.0.0.1"), {own_host, {"Origin", "http://evil.example"}},
       std::nullopt},
      {"no origin post", "POST", "/api/settings", peer("127.0.0.1"), {own_host}, std::nullopt},
      // A read with effects is refused a foreign origin like a write; only its exact path.
      {"foreign origin on an effectful read", "GET", "/api/cast/status", peer("127.0.0.1"),
       {own_host, {"Origin", "http://evil.example"}}, "origin `http://evil.example` is not allowed"},
      {"foreign origin on an effectful head", "HEAD", "/api/cast/status?x=1", peer("127.0.0.1"),
       {own_host, {"Origin", "null"}}, "origin `null` is not allowed"},
      {"own origin on an effectful read", "GET", "/api/cast/status", peer("127.0.0.1"),
       {own_host, {"Origin", "http://localhost:10300"}}, std::nullopt},
      {"no origin on an effectful read", "GET", "/api/cast/status", peer("127.0.0.1"), {own_host}, std::nullopt},
      {"foreign origin below an effectful read", "GET", "/api/cast/status/x", peer("127.0.0.1"),
       {own_host, {"Origin", "http://evil.example"}}, std::nullopt},
      // A target in absolute form names a server of its own, which must be this one as well.
      {"absolute target, foreign authority", "GET", "http://evil.example/api/settings", peer("127.0.0.1"), {own_host},
       "target `http://evil.example/api/settings` does not name this server"},
      {"absolute target, foreign port", "GET", "http://127.0.0.1:8080/api/settings", peer("127.0.0.1"), {own_host},
       "target `http://127.0.0.1:8080/api/settings` does not name this server"},
      {"absolute target, user info", "GET", "http://127.0.0.1:10300@evil.example/api/settings", peer("127.0.0.1"),
       {own_host}, "target `http://127.0.0.1:10300@evil.example/api/settings` does not name this server"},
      {"absolute target, other scheme", "GET", "https://127.0.0.1:10300/api/settings", peer("127.0.0.1"), {own_host},
       "target `https://127.0.0.1:10300/api/settings` does not name this server"},
      {"absolute target, authority beginning with ours", "GET", "http://[::1].evil.example:10300/api/settings",
       peer("127.0.0.1"), {own_host},
       "target `http://[::1].evil.example:10300/api/settings` does not name this server"},
      {"absolute target, own authority", "GET", "http://localhost:10300/api/settings?x=1", peer("127.0.0.1"), {own_host},
       std::nullopt},
      {"absolute target, own authority, upper case", "GET", "HTTP://[::1]:10300/", peer("127.0.0.1"), {own_host},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHead head{c.method, c.target, 11, {}, c.peer};
    for (const auto& [k, v] : c.headers) head.headers.add(k, v);
    Request req(std::move(head));
    EXPECT_EQ(access_refusal(req, options), c.refusal);
  }

  for (const char* yes : {"127.0.0.1", "127.255.255.254", "::1", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"})
    EXPECT_TRUE(is_loopback_address(yes)) << yes;
  for (const char* no : {"128.0.0.1", "10.0.0.1", "::", "::2", "fe80::1", "::ffff:10.0.0.1", "", "localhost", "127.0.0.1x"})
    EXPECT_FALSE(is_loopback_address(no)) << no;
}

TEST(MiddlewareAccess, RefusalsOverTcp) {
  auto trace = std::make_shared<Trace>();
  StackServer server(trace);
  auto port = server.port();
  RawClient client(port);

  auto foreign = client.exchange(request("POST", "/api/settings", port, "Origin: http://evil.example\r\n", "{}"));
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("content-type"), "application/json");
  EXPECT_EQ(foreign.body, R"({"detail":"origin `http://evil.example` is not allowed","error":"forbidden","status":403})");

  auto rebinding = client.exchange(request("GET", "/api/health", port, "Host: attacker.example:" + std::to_string(port) + "\r\n"));
  EXPECT_EQ(rebinding.status, 403);
  EXPECT_EQ(rebinding.body,
            fmt::format(R"({{"detail":"host `attacker.example:{}` is not this server","error":"forbidden","status":403}})", port));

  auto local = client.exchange(request("GET", "/api/health", port, fmt::format("Host: localhost:{}\r\n", port)));
  EXPECT_EQ(local.status, 200);
  auto own = client.exchange(request("POST", "/api/settings", port, fmt::format("Origin: http://127.0.0.1:{}\r\n", port), "{}"));
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(trace->take(), (std::vector<std::string>{"log>", "<log 403", "log>", "<log 403", "log>", "health", "<log 200",
                                                      "log>", "settings", "<log 200"}));
}

// Runs inside a network namespace of its own, where the machine has a second, public-looking
// address: a peer connecting from it is a real non-loopback peer.
void check_non_loopback_peer() {
  auto up = korvel_test::run_command({"ip", "link", "set", "lo", "up"});
  auto add = korvel_test::run_command({"ip", "addr", "add", "203.0.113.10/32", "dev", "lo"});
  ASSERT_EQ(up.status, 0) << up.err;
  ASSERT_EQ(add.status, 0) << add.err;

  auto trace = std::make_shared<Trace>();
  auto holder = std::make_shared<Service>();
  TestServer server([holder](Request& req) { return (*holder)(req); }, {}, "0.0.0.0:0");
  auto port = server.port();
  *holder = full_stack(trace, port);

  // A refused peer's connection ends with the answer: each refusal comes on a connection of its own.
  auto from_lan = [port](const std::string& text) {
    RawClient lan(port, "203.0.113.10", "203.0.113.10");
    auto answer = lan.exchange(text);
    EXPECT_TRUE(answer.status != 403 || answer.header("connection") == "close");
    return answer;
  };
  auto refused = from_lan(request("GET", "/api/health", port));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"detail":"peer 203.0.113.10 is not on the loopback","error":"forbidden","status":403})");
  EXPECT_EQ(from_lan(request("GET", "/", port)).status, 403);
  // A preflight passes the same rules before the cross-origin layer answers it.
  auto preflight = from_lan(request("OPTIONS", "/api/settings", port, "Access-Control-Request-Method: POST\r\n"));
  EXPECT_EQ(preflight.status, 403);
  EXPECT_EQ(preflight.body, R"({"detail":"peer 203.0.113.10 is not on the loopback","error":"forbidden","status":403})");
  EXPECT_FALSE(preflight.header("access-control-allow-methods"));
  RawClient lan(port, "203.0.113.10", "203.0.113.10");
  auto stream = lan.exchange(request("GET", "/api/stream/77", port, fmt::format("Host: 203.0.113.10:{}\r\n", port)));
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.body, "77");

  RawClient local(port);
  EXPECT_EQ(local.exchange(request("GET", "/api/health", port)).status, 200);
}

TEST(MiddlewareAccess, NonLoopbackPeerIsRefusedOutsideTheStreamRoutes) {
  if (std::getenv("KORVEL_TEST_IN_NETNS")) {
    check_non_loopback_peer();
    return;
  }
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  korvel_test::ChildProcess child({{"/usr/bin/unshare", "-rn", self,
                                    "--gtest_filter=MiddlewareAccess.NonLoopbackPeerIsRefusedOutsideTheStreamRoutes"},
                                   {{"KORVEL_TEST_IN_NETNS", "1"}},
                                   {}});
  auto status = child.wait(60s);
  ASSERT_TRUE(status.has_value()) << "the namespaced run did not end";
  if (*status != 0 && child.err().find("unshare") != std::string::npos)
    GTEST_SKIP() << "network namespaces are not allowed here: " << child.err();
  EXPECT_EQ(*status, 0) << child.out() << child.err();
  EXPECT_NE(child.out().find("[  PASSED  ] 1 test."), std::string::npos) << child.out();
}

}  // namespace
}  // namespace korvel_server::http
