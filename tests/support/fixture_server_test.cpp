/*
 * Drives the fixture server through hand-written requests on a blocking socket, so the checks see
 * the bytes that really went over the wire. Tests start their own server on a free port, register
 * routes, exchange requests and compare the answers or the server's record.
 */
#include "tests/support/fixture_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>

namespace korvel_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A blocking raw client: sends `request` and reads until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  // The server has to end the connection, through the request's "Connection: close" or a drop, or
  // this blocks for good.
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    // End of stream arrives as an error, so the bytes are appended before ec is looked at.
    auto n = s.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

TEST(FixtureServer, ServesRoutesAndRecordsRequests) {
  FixtureServer server;
  server.on("GET", "/a", FixtureResponse::text("hello"));
  server.on("POST", "/api/*", [](const FixtureRequest& r) { return FixtureResponse::json("{\"got\":\"" + r.body + "\"}"); });

  auto a = exchange(server.port(), "GET /a?x=1%20 HTTP/1.1\r\nHost: h\r\nX-Thing: v\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK\r\n")) << a;
  EXPECT_TRUE(a.ends_with("\r\n\r\nhello")) << a;

  auto b = exchange(server.port(),
                    "POST /api/v1/x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_NE(b.find("{\"got\":\"abc\"}"), std::string::npos) << b;

  auto c = exchange(server.port(), "GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(c.starts_with("HTTP/1.1 404")) << c;

  auto reqs = server.requests();
  // The unmatched "/missing" is in the record too, as recording comes before the route lookup.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/a?x=1%20");
  EXPECT_EQ(reqs[0].path, "/a");
  EXPECT_EQ(reqs[0].query, "x=1%20");
  EXPECT_EQ(reqs[0].header("x-thing").value_or(""), "v");
  EXPECT_EQ(reqs[1].body, "abc");
  EXPECT_EQ(server.count("/a"), 1u);
}

TEST(FixtureServer, FailsOnCue) {
  FixtureServer server;
  // The lambda is called on the spot, so on() gets a fixed response and not a handler.
  server.on("GET", "/drop", [] {
    FixtureResponse r;
    r.drop = true;
    return r;
  }());
  server.on("GET", "/slow", [] {
    FixtureResponse r = FixtureResponse::text("abcdef");
    r.piece_size = 2;
    r.piece_delay = std::chrono::milliseconds(30);
    r.chunked = true;
    return r;
  }());
  server.on("GET", "/late", [] {
    FixtureResponse r = FixtureResponse::with_status(503, "busy");
    r.delay = std::chrono::milliseconds(100);
    return r;
  }());

  EXPECT_EQ(exchange(server.port(), "GET /drop HTTP/1.1\r\nHost: h\r\n\r\n"), "");

  auto start = std::chrono::steady_clock::now();
  auto slow = exchange(server.port(), "GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Three pieces with 30 ms before each make 90 ms; asking for 80 leaves a little slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_TRUE(slow.ends_with("2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n")) << slow;

  auto late = exchange(server.port(), "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(late.starts_with("HTTP/1.1 503")) << late;
}

TEST(FixtureServer, KeepsConnectionsAlive) {
  FixtureServer server;
  server.on("GET", "/k", FixtureResponse::text("k"));
  // Both requests go out in one write, so the second may wait in the server's buffer while the
  // first is answered. Without "Connection: close" the first leaves the connection open, and the
  // shared connection is counted once.
  auto two = exchange(server.port(),
                      "GET /k HTTP/1.1\r\nHost: h\r\n\r\nGET /k HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(server.count("/k"), 2u);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_NE(two.find("Connection: close"), std::string::npos);
}

}  // namespace
}  // namespace korvel_test
