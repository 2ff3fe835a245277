// libFuzzer target for the request head and the router: any bytes a client sends are parsed into
// a head or refused, and a parsed head goes through the access rules, the cross-origin and body
// limit layers and a router shaped like the server's, without a crash, and always to an answer
// with a valid status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "server/http/blocking.hpp"
#include "server/http/layers.hpp"
#include "server/http/request_parser.hpp"
#include "server/http/router.hpp"

namespace fz {

namespace http = korvel_server::http;

void check(bool ok) {
  if (!ok) std::abort();
}

boost::asio::awaitable<http::Response> echo(http::Request& req, http::RouteContext& ctx) {
  std::string out(req.path());
  for (const char* name : {"id", "video_id", "index"})
    if (auto value = ctx.param(name)) out.append("|").append(*value);
  co_return http::Response::text(200, out);
}

const http::Service& service() {
  static const http::Service built = [] {
    http::Router r;
    r.get("/api/health", echo);
    r.get("/api/anime/{id}", echo);
    r.get("/api/anime/{id}/episodes", echo);
    r.get("/api/catalog/genres", echo);
    r.get("/api/catalog/{id}", echo);
    r.get("/api/stream/{video_id}", echo);
    r.get("/api/stream/{video_id}/p", echo);
    r.get("/api/stream/{video_id}/subs/{index}", echo);
    r.post("/api/settings", echo);
    r.put("/api/library/{id}", echo);
    r.del("/api/library/{id}", echo);
    r.fallback(echo);
    http::AccessOptions access{10300, {"/api/stream/"}};
    http::Service s = r.service();
    s = http::wrap(http::access_layer(access), std::move(s));
    s = http::wrap(http::body_limit_layer(), std::move(s));
    http::CorsOptions cors;
    cors.access = access;
    return http::wrap(http::cors_layer(std::move(cors)), std::move(s));
  }();
  return built;
}

}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = korvel_server::http;
  if (size == 0) return 0;
  // The first byte picks the peer; the rest is what the client sent.
  const bool loopback = (data[0] & 1) == 0;
  korvel_server::http::detail::RequestParser parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data + 1, size - 1), ec);
  fz::check(used <= size - 1);
  if (ec && ec != boost::beast::http::error::need_more) return 0;
  if (!parser.is_header_done()) return 0;
  http::RequestHead head = std::move(parser.head);
  head.peer = http::Peer::from_address(loopback ? "127.0.0.1" : "192.168.1.20", 40000);
  http::Request req(std::move(head), std::move(parser.body));
  auto path = req.path();
  fz::check(path.empty() || path.front() == '/');
  fz::check(req.query().size() <= req.target().size());
  (void)http::access_refusal(req, http::AccessOptions{});
  http::Response res = http::call_blocking(fz::service(), req);
  fz::check(res.status >= 100 && res.status <= 599);
  // Nothing but the stream routes answers a peer off the loopback.
  if (!loopback && res.status == 200 && req.method() != http::Method::options)
    fz::check(path.starts_with("/api/stream/"));
  return 0;
}
