// The typed readers as a client meets them: path parameters, query records and JSON bodies read
// through a real connection, and the exact rejections in the handler's place.
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio.hpp>
#include <boost/describe/class.hpp>

#include "core/json/record.hpp"
#include "server/api/debug.hpp"
#include "server/http/layers.hpp"
#include "server/http/readers.hpp"
#include "server/http/router.hpp"
#include "tests/server/support/raw_http.hpp"

namespace korvel_server::http::readers_test {

// `q` is required and `page` may be absent, which lets one record show both the missing field
// error and an optional value.
struct Lookup {
  std::string q;
  std::optional<std::uint32_t> page;
};
// The reader finds the members through this description, so a member left out of the list would
// not be filled. It has to stand in the same namespace as the struct.
BOOST_DESCRIBE_STRUCT(Lookup, (), (q, page))

namespace {

namespace asio = boost::asio;
using korvel_test::RawClient;
using korvel_test::request;
using korvel_test::TestServer;

// Counts handlers that got past their reader. Atomic, because the test reads it while the server
// is running.
struct Calls {
  std::atomic<int> handler{0};
};

// The routes share one pattern: read, return the reader's error as the answer if there is one,
// then count and reply with the value. The count must come after the check, since the test uses it
// to tell that a rejection ended the handler. The lambdas share ownership of the counter, so it
// lives as long as the routes do.
Router reader_router(std::shared_ptr<Calls> calls) {
  Router r;
  r.put("/api/library/{id}", [calls](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    auto id = read_path<std::uint64_t>(ctx, "id");
    if (!id) co_return std::move(id.error());
    ++calls->handler;
    co_return Response::text(200, std::to_string(*id));
  });
  r.get("/api/catalog/{id}", [calls](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    auto id = read_path<std::string>(ctx, "id");
    if (!id) co_return std::move(id.error());
    ++calls->handler;
    co_return Response::text(200, *id);
  });
  r.get("/api/stream/{video_id}/subs/{index}", [calls](Request&, RouteContext& ctx) -> asio::awaitable<Response> {
    // The two types differ on purpose: 4294967296 does not fit the 32 bits of the first parameter
    // and is refused at index 0, though the second type could hold it.
    auto ids = read_path_pair<std::uint32_t, std::uint64_t>(ctx, "video_id", "index");
    if (!ids) co_return std::move(ids.error());
    ++calls->handler;
    co_return Response::text(200, fmt::format("{}/{}", ids->first, ids->second));
  });
  r.get("/api/search", [calls](Request& req, RouteContext&) -> asio::awaitable<Response> {
    auto q = read_query<Lookup>(req);
    if (!q) co_return std::move(q.error());
    ++calls->handler;
    // The brackets make stray spaces in the decoded text visible.
    co_return Response::text(200, fmt::format("[{}] {}", q->q, q->page ? std::to_string(*q->page) : "-"));
  });
  r.get("/api/img", [calls](Request& req, RouteContext&) -> asio::awaitable<Response> {
    // Unlike the typed readers, the map has no error to check: a repeated name keeps its last
    // value, so `u=1&u=2` gives 2.
    auto map = read_query_map(req);
    ++calls->handler;
    co_return Response::text(200, map.count("u") ? map["u"] : "none");
  });
  r.post("/api/debug/mode", [calls](Request& req, RouteContext&) -> asio::awaitable<Response> {
    auto body = co_await read_json_body<api::DebugMode>(req);
    if (!body) co_return std::move(body.error());
    ++calls->handler;
    co_return json_answer(*body);
  });
  r.post("/api/small", [calls](Request& req, RouteContext&) -> asio::awaitable<Response> {
    // The limit is 16 bytes of content. `{"a":"0123456789"}` has 18 and is refused, while the two
    // chunks of 4 bytes make `{"a":12}`, which passes with 8; the chunk framing is not counted.
    auto body = co_await read_json_body<korvel_core::json::Value>(req, 16);
    if (!body) co_return std::move(body.error());
    ++calls->handler;
    co_return json_answer(*body, 201);
  });
  return r;
}

TEST(HttpReaders, RejectionsInTheHandlersPlace) {
  auto calls = std::make_shared<Calls>();
  // The layer wraps the router as it would for real requests, so the small limit of one reader is
  // tested underneath the general one.
  TestServer server(wrap(body_limit_layer(), reader_router(calls).service()));
  auto port = server.port();
  // Held by pointer so that the client can be replaced when the server closes the connection;
  // otherwise one connection carries the requests one after another.
  auto client = std::make_unique<RawClient>(port);
  const std::string json = "Content-Type: application/json\r\n";

  // Rejections differ by stage: 415 for a media type other than JSON, 400 for an address, query or
  // JSON text that cannot be read, 413 for a body over the limit and 422 for valid JSON of the
  // wrong shape. The bodies are compared word for word.
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
  };
  // A plus sign is a digit prefix in a path, so `+7` reads as 7, but in a query it means a space;
  // there the sign has to be sent as `%2B`, and `page=%2B3` reads as 3. An unknown name such as
  // `x` is ignored, while a repeated known one is an error. A JSON array fills the record's
  // members in order, so `[true]` equals `{"on":true}`.
  const Case cases[] = {
      {"u64 path", request("PUT", "/api/library/+7", port), 200, "7"},
      {"u64 path, letters", request("PUT", "/api/library/abc", port), 400, "Invalid URL: Cannot parse `abc` to a `u64`"},
      {"u64 path, negative", request("PUT", "/api/library/-1", port), 400, "Invalid URL: Cannot parse `-1` to a `u64`"},
      {"text path, decoded", request("GET", "/api/catalog/%D0%B0%20b", port), 200, "\xD0\xB0 b"},
      {"text path, not UTF-8", request("GET", "/api/catalog/%FF", port), 400, "Invalid URL: Invalid UTF-8 in `id`"},
      {"two parameters", request("GET", "/api/stream/5/subs/2", port), 200, "5/2"},
      {"two parameters, second bad", request("GET", "/api/stream/5/subs/x", port), 400,
       "Invalid URL: Cannot parse value at index 1 with value `x` to a `u64`"},
      {"two parameters, first too big", request("GET", "/api/stream/4294967296/subs/1", port), 400,
       "Invalid URL: Cannot parse value at index 0 with value `4294967296` to a `u32`"},
      {"query record", request("GET", "/api/search?q=a+b%21&x&page=%2B3", port), 200, "[a b!] 3"},
      {"query record, twice", request("GET", "/api/search?q=1&q=2", port), 400,
       "Failed to deserialize query string: duplicate field `q`"},
      {"query record, missing", request("GET", "/api/search?page=1", port), 400,
       "Failed to deserialize query string: missing field `q`"},
      {"query record, bad number", request("GET", "/api/search?q=x&page=-1", port), 400,
       "Failed to deserialize query string: page: invalid digit found in string"},
      {"query map, last wins", request("GET", "/api/img?u=1&u=2", port), 200, "2"},
      {"json body", request("POST", "/api/debug/mode", port, json, R"({"on":true})"), 200, R"({"on":true})"},
      {"json body, array form and charset", request("POST", "/api/debug/mode", port,
       "Content-Type: application/json; charset=utf-8\r\n", "[true]"), 200, R"({"on":true})"},
      {"json body, no media type", request("POST", "/api/debug/mode", port, "", R"({"on":true})"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"json body, text/json", request("POST", "/api/debug/mode", port, "Content-Type: text/json\r\n", "{}"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"json body, empty", request("POST", "/api/debug/mode", port, json + "Content-Length: 0\r\n"), 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"json body, wrong type", request("POST", "/api/debug/mode", port, json, "null"), 422,
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected struct DebugMode at line 1 column 4"},
      {"json body, over the reader's limit", request("POST", "/api/small", port, json, R"({"a":"0123456789"})"), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"json body, chunked within the limit", request("POST", "/api/small", port, json + "Transfer-Encoding: chunked\r\n",
       "4\r\n{\"a\"\r\n4\r\n:12}\r\n0\r\n\r\n"), 201, R"({"a":12})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across the cases, so the check is made on the difference: one more after
    // a success, unchanged after a rejection.
    int before = calls->handler;
    auto r = client->exchange(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.status >= 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(calls->handler.load(), before) << "the handler went on after a rejection";
    } else {
      EXPECT_EQ(calls->handler.load(), before + 1);
    }
    // The connection survives every rejection but the one past the reader's limit.
    if (r.header("connection") == "close") client = std::make_unique<RawClient>(port);
  }
}

}  // namespace
}  // namespace korvel_server::http::readers_test
