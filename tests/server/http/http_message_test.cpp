// Headers, request targets and bodies in memory.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "server/http/blocking.hpp"
#include "server/http/memory.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace korvel_server::http {
namespace {

namespace asio = boost::asio;

// Looking up a name gives its first value, and all values come in the order added. Names match
// without regard to case but keep the spelling they were first stored with.
TEST(HttpHeaders, SetAddEraseKeepOrderAndIgnoreCase) {
  Headers h;
  h.add("Content-Type", "text/plain");
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  h.add("X-Last", "z");
  EXPECT_EQ(h.get("content-type"), "text/plain");
  EXPECT_EQ(h.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_FALSE(h.get("missing").has_value());

  // Replaces the first match where it stands and removes the second, so `c=3` stays between the
  // other fields. The stored name remains `Set-Cookie`, not the spelling passed here.
  h.set("SET-cookie", "c=3");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [k, v] : h) fields.emplace_back(k, v);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"Content-Type", "text/plain"}, {"Set-Cookie", "c=3"}, {"X-Last", "z"}}));

  EXPECT_EQ(h.erase("x-last"), 1u);
  EXPECT_EQ(h.erase("x-last"), 0u);
  // Setting a name that is not present adds it, which brings the count back to three.
  h.set("New", "n");
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.get("new"), "n");
}

// The values handed in are views into the same object's storage. If growing released the old
// storage before copying the argument, the view would dangle; twenty values of 200 bytes make sure
// that growth happens.
TEST(HttpHeaders, ValuesTakenFromTheSameHeadersSurviveGrowth) {
  Headers h;
  h.add("A", std::string(200, 'a'));
  // Views into the buffer itself, while the buffer has to grow.
  for (int i = 0; i < 20; ++i) h.add(std::string(*h.get("A")).substr(0, 1) + std::to_string(i), *h.get("A"));
  // Overwrites one field with a view of another, so the source must still be intact while the
  // target is rewritten.
  h.set("A", *h.get("a3"));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(h.get("a" + std::to_string(i)), std::string(200, 'a'));
  // Here the name is the view, taken from the very field being replaced. It is still `A`, since
  // replacing keeps a field's place.
  h.set((*h.begin()).first, "short");
  EXPECT_EQ(h.get("A"), "short");
}

// The first fields are kept inside the object, the rest on the heap: every count around that
// boundary keeps its order through copies, moves, erasing and replacing.
TEST(HttpHeaders, AnyNumberOfFieldsSurvivesCopyMoveAndErase) {
  for (int count : {1, 7, 8, 9, 16, 17, 40}) {
    SCOPED_TRACE(count);
    // `skip` is the index to leave out; -1 leaves out nothing.
    auto expected = [](int n, int skip) {
      std::vector<std::pair<std::string, std::string>> out;
      for (int i = 0; i < n; ++i)
        if (i != skip) out.emplace_back("X-" + std::to_string(i), "v" + std::to_string(i));
      return out;
    };
    auto fields = [](const Headers& h) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& [k, v] : h) out.emplace_back(k, v);
      return out;
    };
    Headers h;
    for (int i = 0; i < count; ++i) h.add("X-" + std::to_string(i), "v" + std::to_string(i));
    EXPECT_EQ(fields(h), expected(count, -1));

    // The copy is taken before the move so that both can be checked against the same fields.
    Headers copy = h;
    Headers moved = std::move(h);
    // The class promises more than the standard asks of a moved-from object: it is empty, finds
    // nothing and can be filled again.
    EXPECT_TRUE(h.empty());
    EXPECT_FALSE(h.get("x-0").has_value());
    h.add("Again", "1");
    EXPECT_EQ(h.size(), 1u);
    EXPECT_EQ(fields(copy), expected(count, -1));
    EXPECT_EQ(fields(moved), expected(count, -1));

    // Erasing the first field makes the rest move up, and their order has to hold. Adding it again
    // puts it last, and the `set` after that replaces it in place, so the size is back at `count`.
    EXPECT_EQ(moved.erase("x-0"), 1u);
    EXPECT_EQ(fields(moved), expected(count, 0));
    moved.add("X-0", "v0");
    moved.set("x-0", "again");
    EXPECT_EQ(moved.get("X-0"), "again");
    EXPECT_EQ(moved.size(), static_cast<std::size_t>(count));

    // Moving into headers that already hold a field must drop that field. The emptied source is
    // then used as the target of a copy.
    Headers assigned;
    assigned.add("Old", "o");
    assigned = std::move(copy);
    EXPECT_EQ(fields(assigned), expected(count, -1));
    EXPECT_TRUE(copy.empty());
    copy = assigned;
    EXPECT_EQ(fields(copy), expected(count, -1));
  }
}

// The target is split at the first `?`, so `/a?b?c` has the query `b?c`, and percent escapes stay
// undecoded. An absolute address loses its scheme and host, and its missing path becomes `/`.
// Targets that hold no path, `*` and a bare host with port, give an empty one.
TEST(HttpRequest, TargetParts) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/api/search?q=a&b", "/api/search", "q=a&b"},
      {"/api/health", "/api/health", ""},
      {"/a?b?c", "/a", "b?c"},
      {"/?x", "/", "x"},
      {"/api/x%20y", "/api/x%20y", ""},
      {"http://127.0.0.1:10300/api/health?x", "/api/health", "x"},
      {"http://127.0.0.1:10300", "/", ""},
      {"*", "", ""},
      {"127.0.0.1:10300", "", ""},
  };
  for (const auto& c : cases) {
    Request req("GET", c.target);
    EXPECT_EQ(req.path(), c.path) << c.target;
    EXPECT_EQ(req.query(), c.query) << c.target;
  }
  EXPECT_EQ(Request("GET", "/").method(), Method::get);
  EXPECT_EQ(Request("DELETE", "/").method(), Method::del);
  EXPECT_EQ(Request("get", "/").method(), Method::other);  // methods are case-sensitive
  // An unlisted method keeps its text, so it can still be reported.
  EXPECT_EQ(Request("QUERY", "/").method_text(), "QUERY");
}

TEST(HttpRequest, BodiesInMemoryRespectTheCapAndTheLimit) {
  auto read = [](Request& req, std::uint64_t limit) {
    // Reading a body is a coroutine, so it is wrapped in a service and run to its end by the
    // blocking call. The service stays in a local because a coroutine lambda reads its captures
    // from the closure, which has to outlive it.
    Service s = [limit](Request& r) -> asio::awaitable<Response> {
      auto body = co_await r.read_body(limit);
      if (!body) co_return Response::text(413, body.error().message);
      co_return Response::text(200, std::string(*body));
    };
    auto res = call_blocking(s, req);
    return std::pair(res.status, std::string(res.body.bytes()));
  };
  Request plain("POST", "/", {}, "0123456789");
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. Both reads use the same request,
  // so the first must leave the body in place.
  EXPECT_EQ(read(plain, 10), std::pair(std::uint16_t{200}, std::string("0123456789")));
  EXPECT_EQ(read(plain, 9), std::pair(std::uint16_t{413}, std::string("length limit exceeded")));
  Request capped("POST", "/", {}, "0123456789");
  // The smaller of cap and limit decides: 5 holds against the later 50, and reading with a limit
  // of 100 is still refused.
  capped.cap_body(5);
  capped.cap_body(50);  // a cap only ever lowers
  EXPECT_EQ(capped.body_cap(), 5u);
  EXPECT_EQ(read(capped, 100).first, 413);
}

// A stream reports the size declared when it was made, not one counted from its chunks: 7 is given
// although the source yields no text. Without a declared size the answer is empty, which is
// different from 0.
TEST(HttpResponse, BodySizes) {
  EXPECT_EQ(Response::text(200, "abc").body.size(), 3u);
  EXPECT_EQ(Response::empty(204).body.size(), 0u);
  auto known = Response::stream(200, make_stream(7, [] () -> asio::awaitable<korvel_core::Result<std::optional<std::string>>> {
    co_return std::optional<std::string>();
  }));
  EXPECT_EQ(known.body.size(), 7u);
  auto unknown = Response::stream(200, make_stream(std::nullopt, [] () -> asio::awaitable<korvel_core::Result<std::optional<std::string>>> {
    co_return std::optional<std::string>();
  }));
  EXPECT_FALSE(unknown.body.size().has_value());
  EXPECT_TRUE(unknown.body.is_stream());
}

// A text past the size at which its memory is handed back when the answer is done is held the
// same way as a small one: whole, unchanged and without a copy.
TEST(HttpResponse, LargeTextBodiesAreHeldWhole) {
  // One byte below the threshold, exactly on it and one above, to catch a comparison that is off
  // by one.
  for (std::size_t size : {give_back_bytes - 1, give_back_bytes, give_back_bytes + 1}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    text.front() = '[';
    text.back() = ']';
    // Noted before the move: finding the same address in the answer proves that the buffer was
    // handed over and not copied. The brackets at both ends would show a cut or shifted text.
    const char* data = text.data();
    auto answer = Response::json(200, std::move(text));
    EXPECT_EQ(answer.body.size(), size);
    ASSERT_EQ(answer.body.bytes().size(), size);
    EXPECT_EQ(answer.body.bytes().data(), data);
    EXPECT_EQ(answer.body.bytes().front(), '[');
    EXPECT_EQ(answer.body.bytes().back(), ']');
    EXPECT_EQ(answer.headers.get("content-type"), "application/json");
  }
}

}  // namespace
}  // namespace korvel_server::http
