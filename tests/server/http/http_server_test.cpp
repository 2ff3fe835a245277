// The connection machinery over real sockets: keep-alive, framing, HTTP/1.0, HEAD, request
// bodies, streamed answers with back-pressure, cancellation when the client goes away, timeouts
// and binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "server/http/router.hpp"
#include "server/http/server.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_server::http {
namespace {

namespace asio = boost::asio;
using korvel_test::RawClient;
using korvel_test::request;
using korvel_test::TestServer;
using namespace std::chrono_literals;
using korvel_test::eventually;

Service text_service(std::string body) {
  return [body](Request&) -> asio::awaitable<Response> { co_return Response::text(200, body); };
}

// A producer of `total` bytes (the byte at offset i is 'a' + i % 26) in pieces of `piece`.
struct Pattern {
  static std::string bytes(std::uint64_t from, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
    return s;
  }
};

struct StreamProbe {
  std::atomic<std::uint64_t> produced{0};
  std::atomic<int> pieces{0};
  std::atomic<bool> destroyed{false};
};

class PatternStream final : public BodyStream {
 public:
  PatternStream(std::shared_ptr<StreamProbe> probe, std::optional<std::uint64_t> total, std::size_t piece, bool announce_length)
      : probe_(std::move(probe)), total_(total), piece_(piece), announce_(announce_length) {}
  ~PatternStream() override { probe_->destroyed = true; }
  std::optional<std::uint64_t> length() const override { return announce_ ? total_ : std::nullopt; }
  asio::awaitable<korvel_core::Result<std::optional<std::string_view>>> next() override {
    if (total_ && offset_ >= *total_) co_return std::optional<std::string_view>();
    std::size_t n = total_ ? static_cast<std::size_t>(std::min<std::uint64_t>(piece_, *total_ - offset_)) : piece_;
    current_ = Pattern::bytes(offset_, n);
    offset_ += n;
    probe_->produced += n;
    ++probe_->pieces;
    co_return std::optional<std::string_view>(current_);
  }

 private:
  std::shared_ptr<StreamProbe> probe_;
  std::optional<std::uint64_t> total_;
  std::size_t piece_;
  bool announce_;
  std::uint64_t offset_ = 0;
  std::string current_;
};

Service stream_service(std::shared_ptr<StreamProbe> probe, std::optional<std::uint64_t> total, std::size_t piece,
                       bool announce_length) {
  return [=](Request&) -> asio::awaitable<Response> {
    co_return Response::stream(200, std::make_unique<PatternStream>(probe, total, piece, announce_length));
  };
}

TEST(HttpConnection, KeepAliveAndPipelining) {
  std::atomic<int> calls{0};
  TestServer server([&calls](Request& req) -> asio::awaitable<Response> {
    int n = ++calls;
    co_return Response::text(200, fmt::format("{} {}", n, req.target()));
  });
  RawClient client(server.port());
  for (int i = 1; i <= 3; ++i) {
    auto r = client.exchange(request("GET", fmt::format("/n/{}", i), server.port()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, fmt::format("{} /n/{}", i, i));
    EXPECT_FALSE(r.header("connection").has_value());
  }
  // Two requests in one write come back in order on the same connection.
  client.send(request("GET", "/a", server.port()) + request("GET", "/b", server.port()));
  EXPECT_EQ(client.read_response().body, "4 /a");
  EXPECT_EQ(client.read_response().body, "5 /b");
  // "Connection: close" ends it after the answer.
  auto last = client.exchange(request("GET", "/c", server.port(), "Connection: close\r\n"));
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(client.closed_by_peer());
}

TEST(HttpConnection, FramingByVersionAndBody) {
  auto probe = std::make_shared<StreamProbe>();
  Router router;
  router.get("/text", [](Request&, RouteContext&) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
  router.get("/stream", [probe](Request&, RouteContext&) -> asio::awaitable<Response> {
    co_return Response::stream(200, std::make_unique<PatternStream>(probe, 100000, 4096, false));
  });
  router.get("/sized", [probe](Request&, RouteContext&) -> asio::awaitable<Response> {
    co_return Response::stream(200, std::make_unique<PatternStream>(probe, 100000, 4096, true));
  });
  TestServer server(router.service());

  struct Case {
    const char* name;
    const char* target;
    const char* version;
    const char* extra;
    bool chunked;
    bool until_close;
    std::optional<std::string> connection;
    bool stays_open;
  };
  const Case cases[] = {
      {"1.1 unknown length is chunked", "/stream", "HTTP/1.1", "", true, false, std::nullopt, true},
      {"1.1 known length", "/sized", "HTTP/1.1", "", false, false, std::nullopt, true},
      {"1.0 unknown length ends by closing", "/stream", "HTTP/1.0", "", false, true, "close", false},
      {"1.0 keep-alive with unknown length still closes", "/stream", "HTTP/1.0", "Connection: keep-alive\r\n", false, true,
       "close", false},
      {"1.0 keep-alive with a length stays open", "/text", "HTTP/1.0", "Connection: keep-alive\r\n", false, false,
       "keep-alive", true},
      {"1.0 without keep-alive closes", "/text", "HTTP/1.0", "", false, false, "close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    auto r = client.exchange(request("GET", c.target, server.port(), c.extra, {}, c.version));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.until_close, c.until_close);
    EXPECT_EQ(r.header("connection"), c.connection);
    if (std::string_view(c.target) == "/text") EXPECT_EQ(r.body, "hello");
    else EXPECT_EQ(r.body, Pattern::bytes(0, 100000));
    if (c.stays_open) EXPECT_EQ(client.exchange(request("GET", "/text", server.port())).body, "hello");
    else EXPECT_TRUE(c.until_close || client.closed_by_peer());
  }
}

TEST(HttpConnection, HeadSendsNoBodyAndNeverPullsAStream) {
  auto probe = std::make_shared<StreamProbe>();
  Router router;
  router.get("/text", [](Request&, RouteContext&) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
  router.get("/stream", [probe](Request&, RouteContext&) -> asio::awaitable<Response> {
    co_return Response::stream(200, std::make_unique<PatternStream>(probe, 5000, 1000, true));
  });
  router.get("/relayed", [](Request& req, RouteContext&) -> asio::awaitable<Response> {
    // What a relay answers to HEAD: no body, the upstream's length.
    if (req.method() == Method::head) co_return Response::empty(200).with_header("Content-Length", "1234");
    co_return Response::text(200, "full");
  });
  TestServer server(router.service());
  RawClient client(server.port());

  auto text = client.exchange(request("HEAD", "/text", server.port()), true);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.header("content-length"), "5");
  auto stream = client.exchange(request("HEAD", "/stream", server.port()), true);
  EXPECT_EQ(stream.header("content-length"), "5000");
  EXPECT_EQ(probe->pieces.load(), 0);
  auto relayed = client.exchange(request("HEAD", "/relayed", server.port()), true);
  EXPECT_EQ(relayed.header("content-length"), "1234");
  EXPECT_EQ(relayed.count("content-length"), 1u);
  // Had any body bytes gone out, this answer would not read as one.
  EXPECT_EQ(client.exchange(request("GET", "/text", server.port())).body, "hello");
}

TEST(HttpConnection, StreamedBodyFollowsTheClientsPace) {
  auto probe = std::make_shared<StreamProbe>();
  constexpr std::uint64_t total = 256ull * 1024 * 1024;
  TestServer server(stream_service(probe, total, 65536, true));
  RawClient client(server.port());
  client.small_receive_buffer(64 * 1024);
  client.send(request("GET", "/big", server.port()));

  // The client reads nothing: production stops once the socket buffers are full.
  std::uint64_t last = 0;
  int still = 0;
  ASSERT_TRUE(eventually([&] {
    auto now = probe->produced.load();
    still = now == last && now > 0 ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(50ms);
    return still >= 6;
  }));
  EXPECT_LT(probe->produced.load(), 32ull * 1024 * 1024) << "the producer ran ahead of the client";

  // Reading on lets it run to the end, every byte in place.
  // The head of the answer, then the body in large gulps.
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) text += client.read_exactly(1);
  EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(text.find(fmt::format("content-length: {}", total)), std::string::npos);
  std::uint64_t got = 0;
  bool same = true;
  while (got < total) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, total - got));
    auto part = client.read_exactly(n);
    if (same && part != Pattern::bytes(got, n)) same = false;
    got += n;
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(probe->produced.load(), total);
}

// A handler that waits on a long timer; the probe tells when it started and how it ended.
struct WaitProbe {
  std::atomic<bool> started{false};
  std::atomic<bool> aborted{false};
  std::atomic<bool> unwound{false};
};

struct Unwind {
  std::shared_ptr<WaitProbe> probe;
  ~Unwind() { probe->unwound = true; }
};

Service waiting_service(std::shared_ptr<WaitProbe> probe) {
  return [probe](Request& req) -> asio::awaitable<Response> {
    Unwind guard{probe};
    if (req.has_body()) {
      auto body = co_await req.read_body();
      (void)body;
    }
    probe->started = true;
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) probe->aborted = true;
    co_return Response::text(200, "late");
  };
}

TEST(HttpConnection, ClientGoingAwayCancelsTheHandler) {
  struct Case {
    const char* name;
    bool reset;
    bool with_body;
  };
  for (const Case c : {Case{"orderly close", false, false}, Case{"reset", true, false},
                       Case{"close after a body was read", false, true}}) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<WaitProbe>();
    TestServer server(waiting_service(probe));
    {
      RawClient client(server.port());
      client.send(request("POST", "/wait", server.port(), "", c.with_body ? "some body" : ""));
      ASSERT_TRUE(eventually([&] { return probe->started.load(); }));
      if (c.reset) client.reset();
      else client.close();
    }
    EXPECT_TRUE(eventually([&] { return probe->unwound.load(); })) << "the handler went on after the client left";
    EXPECT_TRUE(probe->aborted.load());
  }
}

TEST(HttpConnection, ClientGoingAwayStopsAStream) {
  // A producer that never ends, and one that stalls waiting for its upstream.
  auto endless = std::make_shared<StreamProbe>();
  auto stalled = std::make_shared<WaitProbe>();
  Router router;
  router.get("/endless", [endless](Request&, RouteContext&) -> asio::awaitable<Response> {
    co_return Response::stream(200, std::make_unique<PatternStream>(endless, std::nullopt, 16384, false));
  });
  router.get("/stalled", [stalled](Request&, RouteContext&) -> asio::awaitable<Response> {
    auto first = std::make_shared<bool>(true);
    co_return Response::stream(200, make_stream(std::nullopt, [stalled, first]() -> asio::awaitable<korvel_core::Result<std::optional<std::string>>> {
      if (*first) {
        *first = false;
        co_return std::optional<std::string>("first piece");
      }
      Unwind guard{stalled};
      stalled->started = true;
      asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) stalled->aborted = true;
      co_return std::optional<std::string>();
    }));
  });
  TestServer server(router.service());
  {
    RawClient client(server.port());
    client.send(request("GET", "/endless", server.port()));
    client.read_exactly(100000);
  }
  EXPECT_TRUE(eventually([&] { return endless->destroyed.load(); }));
  {
    RawClient client(server.port());
    client.send(request("GET", "/stalled", server.port()));
    ASSERT_TRUE(eventually([&] { return stalled->started.load(); }));
  }
  EXPECT_TRUE(eventually([&] { return stalled->unwound.load(); }));
  EXPECT_TRUE(stalled->aborted.load());
}

// Echoes the body, or answers the read failure's kind and text.
Service echo_service() {
  return [](Request& req) -> asio::awaitable<Response> {
    auto body = co_await req.read_body();
    if (!body) {
      auto status = body.error().kind == BodyErrorKind::length_limit ? 413 : 400;
      co_return Response::text(static_cast<std::uint16_t>(status), body.error().message);
    }
    co_return Response::text(200, std::string(*body));
  };
}

TEST(HttpConnection, RequestBodies) {
  ServeOptions options;
  options.body_cap = 1000;
  TestServer server(echo_service(), options);

  {
    RawClient client(server.port());
    auto r = client.exchange(request("POST", "/echo", server.port(), "", "a body"));
    EXPECT_EQ(r.body, "a body");
    r = client.exchange(request("POST", "/echo", server.port(), "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
    EXPECT_EQ(r.body, "abcde");
    // Still the same connection.
    EXPECT_EQ(client.exchange(request("POST", "/echo", server.port(), "", "x")).body, "x");
  }
  {
    // A client that waits for "100 Continue" before it sends the body.
    RawClient client(server.port());
    client.send(request("POST", "/echo", server.port(), "Expect: 100-continue\r\nContent-Length: 4\r\n"));
    auto interim = client.read_response();
    EXPECT_EQ(interim.status, 100);
    client.send("wxyz");
    EXPECT_EQ(client.read_response().body, "wxyz");
  }
  {
    // Past the cap, declared or not: a length-limit failure, and the connection ends.
    RawClient client(server.port());
    std::string big(1500, 'q');
    auto chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", big.size(), big);
    auto r = client.exchange(request("POST", "/echo", server.port(), "Transfer-Encoding: chunked\r\n", chunked));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "length limit exceeded");
    EXPECT_EQ(r.header("connection"), "close");
  }
  {
    // A body cut short by the client: a read failure, not a length-limit one.
    RawClient client(server.port());
    client.send(request("POST", "/echo", server.port(), "Content-Length: 10\r\n") + "abc");
    client.shutdown_write();
    auto r = client.read_response();
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.body.empty());
    EXPECT_EQ(r.header("connection"), "close");
  }
}

TEST(HttpConnection, UnreadBodies) {
  std::atomic<int> calls{0};
  TestServer server([&calls](Request&) -> asio::awaitable<Response> {
    ++calls;
    co_return Response::text(200, "ignored the body");
  });
  {
    // A small body nobody read is dropped and the connection kept.
    RawClient client(server.port());
    auto r = client.exchange(request("POST", "/x", server.port(), "", std::string(1000, 'b')));
    EXPECT_FALSE(r.header("connection").has_value());
    EXPECT_EQ(client.exchange(request("GET", "/y", server.port())).status, 200);
  }
  {
    // A large one ends the connection after the answer, which still arrives whole.
    RawClient client(server.port());
    client.send(request("POST", "/x", server.port(), "Content-Length: 10000000\r\n"));
    client.try_send(std::string(200000, 'b'));
    auto r = client.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("connection"), "close");
  }
}

TEST(HttpConnection, HandlersCannotBreakTheFraming) {
  TestServer server([](Request&) -> asio::awaitable<Response> {
    Response r = Response::text(200, "12345");
    r.headers.add("Content-Length", "999");
    r.headers.add("Transfer-Encoding", "gzip");
    r.headers.add("Connection", "close");
    r.headers.add("X-Split", "a\r\nInjected: yes");
    r.headers.add("X-Fine", "kept");
    co_return r;
  });
  RawClient client(server.port());
  auto r = client.exchange(request("GET", "/", server.port()));
  EXPECT_EQ(r.body, "12345");
  EXPECT_EQ(r.count("content-length"), 1u);
  EXPECT_EQ(r.header("content-length"), "5");
  EXPECT_FALSE(r.header("transfer-encoding").has_value());
  EXPECT_FALSE(r.header("connection").has_value());
  EXPECT_FALSE(r.header("injected").has_value());
  EXPECT_FALSE(r.header("x-split").has_value());
  EXPECT_EQ(r.header("x-fine"), "kept");
  EXPECT_EQ(client.exchange(request("GET", "/", server.port())).status, 200);
}

// A break anywhere in a long value or a name counts, and bytes next to CR and LF in a value
// do not.
TEST(HttpConnection, ALineBreakAnywhereInAHeaderDropsIt) {
  struct Case {
    std::string name, value;
    bool kept;
  };
  std::vector<Case> cases;
  for (std::size_t at : {0u, 7u, 8u, 15u, 16u, 23u})
    for (char brk : {'\r', '\n'}) {
      std::string value(24, 'v');
      value[at] = brk;
      cases.push_back({fmt::format("x-bad-{}-{}", at, int(brk)), value, false});
    }
  std::string near = "ab";
  for (char c : {'\x0b', '\x0c', '\x0e', '\t', '\x8a', '\x8d'}) near += c;
  near += "ghijklmnopqrstu";
  near += '\x0b';
  cases.push_back({"x-near", near, true});
  cases.push_back({"x-long", std::string(40, 'z'), true});
  cases.push_back({"x-name\nbreak", "v", false});
  TestServer server([&](Request&) -> asio::awaitable<Response> {
    Response r = Response::text(200, "ok");
    for (const auto& c : cases) r.headers.add(c.name, c.value);
    co_return r;
  });
  RawClient client(server.port());
  auto r = client.exchange(request("GET", "/", server.port()));
  EXPECT_EQ(r.status, 200);
  for (const auto& c : cases) {
    if (c.name.find('\n') != std::string::npos) continue;
    if (c.kept) EXPECT_EQ(r.header(c.name), c.value) << c.name;
    else EXPECT_FALSE(r.header(c.name).has_value()) << c.name;
  }
  EXPECT_FALSE(r.header("x-name").has_value());
  EXPECT_FALSE(r.header("break").has_value());
}

TEST(HttpConnection, UnreadableRequestsAndFailingHandlers) {
  TestServer server([](Request& req) -> asio::awaitable<Response> {
    if (req.path() == "/throw") throw std::runtime_error("boom");
    co_return Response::text(200, "ok");
  });
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"headers too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.try_send(c.bytes);
    auto r = client.read_response();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
  }
  RawClient client(server.port());
  auto r = client.exchange(request("GET", "/throw", server.port()));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(client.exchange(request("GET", "/", server.port())).body, "ok");
}

TEST(HttpConnection, IdleConnectionsAreClosed) {
  ServeOptions options;
  options.idle_timeout = 200ms;
  TestServer server(text_service("ok"), options);
  RawClient silent(server.port());
  EXPECT_TRUE(silent.closed_by_peer(10s));
  // A connection that has been answered is closed the same way once it idles.
  RawClient used(server.port());
  EXPECT_EQ(used.exchange(request("GET", "/", server.port())).status, 200);
  EXPECT_TRUE(used.closed_by_peer(10s));
}

TEST(HttpConnection, AnAnswerTheClientTakesNothingOfEnds) {
  ServeOptions options;
  options.write_stall_timeout = 300ms;
  auto endless = std::make_shared<StreamProbe>();
  TestServer server(stream_service(endless, std::nullopt, 65536, false), options);
  {
    // A slow reader keeps its stream: it takes a little well within the limit each time.
    RawClient slow(server.port());
    slow.small_receive_buffer(16 * 1024);
    slow.send(request("GET", "/endless", server.port()));
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      slow.read_exactly(16 * 1024);
    }
    EXPECT_FALSE(endless->destroyed.load());
  }
  ASSERT_TRUE(eventually([&] { return endless->destroyed.load(); }));
  auto stalled = std::make_shared<StreamProbe>();
  TestServer second(stream_service(stalled, std::nullopt, 65536, false), options);
  RawClient reader(second.port());
  reader.small_receive_buffer(16 * 1024);
  reader.send(request("GET", "/endless", second.port()));
  // It reads nothing: once the buffers are full nothing moves, and the connection ends.
  EXPECT_TRUE(eventually([&] { return stalled->destroyed.load(); }, 20s)) << "the stream outlived its client's stall";
}

// A client that sends a byte now and then, until the server closes the connection or `bound`
// passes; true when the server closed it.
bool trickle_until_closed(RawClient& client, std::string_view bytes, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  std::size_t at = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (client.closed_by_peer(50ms)) return true;
    if (!client.try_send(bytes.substr(at % bytes.size(), 1))) return true;
    ++at;
  }
  return false;
}

TEST(HttpConnection, SlowHeadsAndSlowDrainsHaveDeadlinesOfTheirOwn) {
  ServeOptions options;
  options.idle_timeout = 60s;  // each byte below would restart it
  options.header_timeout = 300ms;
  options.drain_timeout = 300ms;
  TestServer server(text_service("ok"), options);
  {
    // A head that never ends, a byte at a time.
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(trickle_until_closed(client, "x-slow: y\r\n", 20s));
  }
  {
    // The idle wait before a request's first byte is the long one: a quiet keep-alive connection
    // outlives the head's deadline, and its next request is still answered.
    RawClient client(server.port());
    EXPECT_EQ(client.exchange(request("GET", "/", server.port())).status, 200);
    EXPECT_FALSE(client.closed_by_peer(600ms));
    EXPECT_EQ(client.exchange(request("GET", "/", server.port())).status, 200);
  }
  {
    // An unread body that comes a byte at a time is dropped only for a while, then the
    // connection ends.
    RawClient client(server.port());
    client.send(request("POST", "/x", server.port(), "Content-Length: 60000\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
    EXPECT_TRUE(trickle_until_closed(client, "b", 20s));
  }
}

TEST(HttpConnection, ConnectionsPastTheLimitsAreClosedAtOnce) {
  // Loopback clients only here (the peer limit is for other addresses: see the process test);
  // a total of four.
  ServeOptions options;
  options.limits = ConnectionLimitSettings{4, 2, 1};
  TestServer server(text_service("ok"), options);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(server.port()));
    EXPECT_EQ(held.back()->exchange(request("GET", "/", server.port())).status, 200);
  }
  RawClient refused(server.port());
  EXPECT_TRUE(refused.closed_by_peer(10s));
  // A place given back is free again.
  held.pop_back();
  EXPECT_TRUE(eventually([&] {
    try {
      RawClient again(server.port());
      return again.exchange(request("GET", "/", server.port())).status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

TEST(HttpConnectionLimits, PeersTotalAndReserve) {
  auto key = [](unsigned char last) {
    PeerKey k{};
    k[10] = k[11] = 0xff;
    k[12] = 192;
    k[13] = 168;
    k[15] = last;
    return k;
  };
  ConnectionLimits limits(ConnectionLimitSettings{6, 2, 2});
  std::vector<ConnectionLimits::Ticket> tickets;
  auto take = [&](unsigned char last, bool loopback) {
    auto t = limits.admit(key(last), loopback);
    if (t) tickets.push_back(std::move(*t));
    return t.has_value();
  };
  EXPECT_TRUE(take(1, false));
  EXPECT_TRUE(take(1, false));
  EXPECT_FALSE(take(1, false)) << "two per peer";
  EXPECT_TRUE(take(2, false));
  EXPECT_TRUE(take(2, false));
  EXPECT_FALSE(take(3, false)) << "the last two places are the loopback's";
  EXPECT_EQ(limits.open_off_loopback(), 4u);
  EXPECT_TRUE(take(0, true));
  EXPECT_TRUE(take(0, true));
  EXPECT_FALSE(take(0, true)) << "six in all";
  EXPECT_EQ(limits.open(), 6u);
  tickets.erase(tickets.begin());  // one of peer 1's
  EXPECT_EQ(limits.open(), 5u);
  EXPECT_TRUE(take(1, false));
  tickets.clear();
  EXPECT_EQ(limits.open(), 0u);
  EXPECT_EQ(limits.open_off_loopback(), 0u);

  // Upstream sockets of relays count in the same places: a few per peer off the loopback, none
  // past the total, none into the loopback's reserve.
  {
    ConnectionLimits relays(ConnectionLimitSettings{8, 4, 3, 2});
    auto lan = relays.admit(key(1), false);
    auto local = relays.admit(key(0), true);
    ASSERT_TRUE(lan && local);
    std::vector<ConnectionLimits::Ticket> upstream;
    auto relay = [&](const ConnectionLimits::Ticket& from) {
      auto t = from.upstream();
      if (t) upstream.push_back(std::move(*t));
      return t.has_value();
    };
    EXPECT_TRUE(relay(*lan));
    EXPECT_TRUE(relay(*lan));
    EXPECT_FALSE(relay(*lan)) << "two relays per peer";
    EXPECT_EQ(relays.open_off_loopback(), 3u);
    auto other = relays.admit(key(2), false);
    ASSERT_TRUE(other);
    EXPECT_TRUE(relay(*other));
    EXPECT_FALSE(relay(*other)) << "the last three places are the loopback's";
    EXPECT_TRUE(relay(*local));
    EXPECT_TRUE(relay(*local));
    EXPECT_FALSE(relay(*local)) << "eight in all";
    EXPECT_EQ(relays.open(), 8u);
    upstream.erase(upstream.begin());  // one of peer 1's
    EXPECT_TRUE(relay(*lan));
    upstream.clear();
    EXPECT_EQ(relays.open(), 3u);
    EXPECT_EQ(relays.open_off_loopback(), 2u);
  }

  // The limits a descriptor limit gives leave room beside the connections, and a reserve.
  for (std::uint64_t fds : {64u, 1024u, 4096u, 1048576u}) {
    auto s = limits_for_descriptors(fds);
    EXPECT_LT(s.total, fds) << fds;
    EXPECT_GT(s.loopback_reserve, 0u) << fds;
    EXPECT_LT(s.loopback_reserve, s.total) << fds;
    EXPECT_EQ(s.per_peer, 32u);
    EXPECT_EQ(s.relays_per_peer, 8u);
  }
  EXPECT_EQ(limits_for_descriptors(1024).total, 896u);
}

TEST(HttpListener, BindingAndRebinding) {
  std::uint16_t port = 0;
  {
    Runtime runtime(1, 1);
    auto first = Listener::bind(runtime, "127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().full();
    port = first->port();
    EXPECT_EQ(first->local_address(), fmt::format("127.0.0.1:{}", port));

    // A second server on the same port fails at bind, with the address in the text.
    auto second = Listener::bind(runtime, fmt::format("127.0.0.1:{}", port));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), fmt::format("bind 127.0.0.1:{}", port));
    ASSERT_NE(second.error().cause(), nullptr);
    EXPECT_EQ(second.error().cause()->message(), "Address already in use");

    // The server ends a connection itself, which leaves it in TIME_WAIT on this port.
    spawn_serve(std::move(*first), text_service("ok"));
    RawClient client(port);
    EXPECT_EQ(client.exchange(request("GET", "/", port, "Connection: close\r\n")).status, 200);
    EXPECT_TRUE(client.closed_by_peer());
  }
  // A restart right after binds again.
  Runtime runtime(1, 1);
  auto again = Listener::bind(runtime, fmt::format("127.0.0.1:{}", port));
  EXPECT_TRUE(again) << again.error().full();

  for (const char* bad : {"nonsense", "127.0.0.1:99999", "300.1.1.1:80", "127.0.0.1:"}) {
    auto r = Listener::bind(runtime, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid server address") << bad;
  }
  auto v6 = Listener::bind(runtime, "[::1]:0");
  if (v6) {
    EXPECT_TRUE(v6->local_address().starts_with("[::1]:"));
  }
}

// A handler's outside request runs on the handler's own worker thread (a lone relayed body of a
// client that asks it, on the relay's thread), and a runtime that ends while such requests and
// relayed bodies are in flight ends them with it, every time.
TEST(HttpRuntime, OutsideRequestsRunOnTheHandlersThreadAndEndWithTheRuntime) {
  namespace http_client = korvel_parser::http_client;
  korvel_test::FixtureServer upstream;
  upstream.on("GET", "/trickle", [](const korvel_test::FixtureRequest&) {
    auto r = korvel_test::FixtureResponse::text(std::string(200'000, 't'));
    r.piece_size = 100;
    r.piece_delay = 20ms;
    return r;
  });
  upstream.on("GET", "/page", korvel_test::FixtureResponse::text("page"));
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> threads;
  };
  auto seen = std::make_shared<Seen>();
  auto options = http_client::HttpOptions::defaults();
  options.target_check = [seen](std::string_view) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(seen->mutex);
    seen->threads.emplace_back(name);
    return true;
  };
  auto client = *http_client::HttpClient::create(options);
  options.beside_caller = true;
  auto relay_client = *http_client::HttpClient::create(options);

  // "/page" answers with the upstream's text; "/relay" streams the upstream's body as it comes.
  class Relay final : public BodyStream {
   public:
    explicit Relay(http_client::Response response) : response_(std::move(response)) {}
    std::optional<std::uint64_t> length() const override { return std::nullopt; }
    asio::awaitable<korvel_core::Result<std::optional<std::string_view>>> next() override {
      auto more = co_await response_.read_chunk_into(piece_);
      if (!more) co_return std::unexpected(std::move(more).error());
      if (!*more) co_return std::optional<std::string_view>();
      co_return std::optional<std::string_view>(piece_);
    }

   private:
    http_client::Response response_;
    std::string piece_;
  };
  Service service = [client, relay_client, base = upstream.base_url()](Request& request) -> asio::awaitable<Response> {
    if (request.target() == "/page") {
      std::string url = base + "/page";
      auto text = co_await client.get_text(url);
      co_return Response::text(200, text.value_or("failed"));
    }
    std::string url = base + "/trickle";
    auto response = co_await relay_client.get(url);
    if (!response) co_return Response::text(502, response.error().full());
    co_return Response::stream(200, std::make_unique<Relay>(std::move(*response)));
  };

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    upstream.clear_requests();
    std::vector<std::unique_ptr<RawClient>> pages;
    {
      Runtime runtime(2, 1);
      auto listener = Listener::bind(runtime, "127.0.0.1:0");
      ASSERT_TRUE(listener) << listener.error().full();
      std::uint16_t port = listener->port();
      spawn_serve(std::move(*listener), service);
      RawClient first(port);
      EXPECT_EQ(first.exchange(request("GET", "/page", port)).body, "page");
      for (int i = 0; i < 4; ++i) {
        pages.push_back(std::make_unique<RawClient>(port));
        pages.back()->send(request("GET", "/relay", port));
      }
      ASSERT_TRUE(eventually([&] { return upstream.count("/trickle") == 4; }));
      ASSERT_TRUE(eventually([] { return http_client::active_transfers() >= 4; }));
    }  // the runtime ends with four transfers in flight
    EXPECT_EQ(http_client::active_transfers(), 0u);
  }
  std::lock_guard lock(seen->mutex);
  ASSERT_FALSE(seen->threads.empty());
  for (const auto& name : seen->threads) EXPECT_TRUE(name.starts_with("korvel-io-") || name == "korvel-relay") << name;
  // The first relay of each round ran beside its connection's thread; the others, with it in
  // flight, on their own.
  EXPECT_EQ(std::count(seen->threads.begin(), seen->threads.end(), "korvel-relay"), 10);
}

}  // namespace
}  // namespace korvel_server::http
