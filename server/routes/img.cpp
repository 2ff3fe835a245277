/*
 * Serves a picture from the outside address given in the `u` query parameter. image_route_answer
 * checks the address first, then looks in the shared image cache, and asks the upstream host only
 * on a miss. A fetched picture must come with a 2xx status, fit the size limit and turn out to be
 * an image before it is cached, so refusals and failed fetches are not stored. Cached and fresh
 * pictures leave through the same image_answer, whose body stream holds a share in the bytes
 * instead of a copy.
 */
#include "server/routes/img.hpp"

// g++ 12 sees Asio's coroutine-frame allocator (aligned_alloc) and its matching deallocator
// inlined into the same ramp function and wrongly reports them as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "parser/net/whatwg_url.hpp"
#include "server/http/error_body.hpp"
#include "server/http/proxy_headers.hpp"
#include "server/http/readers.hpp"
#include "server/media/image.hpp"
#include "server/media/stream_clients.hpp"
#include "server/media/stream_target.hpp"

namespace korvel_server::routes::img {
namespace {

namespace asio = boost::asio;
namespace http_client = korvel_parser::http_client;
using korvel_core::Result;

// Browsers may keep a poster for a day: the same address always names the same picture.
constexpr std::string_view browser_cache = "public, max-age=86400";

// The cached bytes sent as they are held: no copy per answer.
class SharedBytes final : public http::BodyStream {
 public:
  explicit SharedBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> length() const override { return bytes_->size(); }
  // Gives the whole picture as one piece, then an empty optional to mark the end; an empty picture
  // ends at once. The view points into the string that bytes_ keeps alive, so it stays valid while
  // this stream exists, even if the cache drops its entry meanwhile.
  asio::awaitable<Result<std::optional<std::string_view>>> next() override {
    if (sent_ || bytes_->empty()) co_return std::optional<std::string_view>();
    sent_ = true;
    co_return std::optional<std::string_view>(*bytes_);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  bool sent_ = false;
};

http::Response image_answer(const image::CachedImage& cached) {
  http::Response answer = http::Response::stream(200, std::make_unique<SharedBytes>(cached.bytes));
  answer.headers.set("Content-Type", cached.content_type);
  answer.headers.set("Cache-Control", browser_cache);
  return http::with_proxy_headers(std::move(answer));
}

// Counts only when the whole text is a decimal number: "2048" gives 2048, while "2048 bytes", "+5"
// or a value beyond 64 bits gives nothing. Nothing is not a refusal, as read_image still counts
// the bytes that arrive.
std::optional<std::uint64_t> declared_length(const http_client::Response& response) {
  auto text = response.header_text("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The body, refused as soon as it passes the limit.
asio::awaitable<Result<std::optional<std::string>>> read_image(http_client::Response& response) {
  // Callers must tell three outcomes apart: an error when reading fails, an empty optional when
  // the picture is too large, and the bytes otherwise.
  std::string bytes;
  for (;;) {
    auto piece = co_await response.read_chunk();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (piece->empty()) co_return std::optional<std::string>(std::move(bytes));
    // Tested before appending, so the held bytes never exceed the limit; a body of exactly the
    // limit is accepted.
    if (bytes.size() + piece->size() > image::max_image_bytes) co_return std::optional<std::string>();
    bytes += *piece;
  }
}

asio::awaitable<http::Response> image_route_answer(http::Request& req) {
  auto query = http::read_query_map(req);
  auto u = query.find("u");
  if (u == query.end() || u->second.empty()) co_return ErrorBody::answer(400, "missing `u`", "");
  const std::string& address = u->second;
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    co_return ErrorBody::answer(400, "bad `u`", address);
  auto parsed = korvel_parser::url::parse_web_url(address);
  if (!parsed) co_return ErrorBody::answer(400, "bad `u`", address);
  if (image::is_placeholder_image(address)) co_return ErrorBody::answer(404, "placeholder image", address);
  if (!stream::is_public_target(*parsed)) co_return ErrorBody::answer(403, "target not allowed", address);

  // The parsed form serves as both cache key and fetch target, so spellings that parse to the same
  // address share one entry.
  std::string target = parsed->href();
  image::ImageCache& cache = image::shared_cache();
  if (auto cached = cache.get(target)) co_return image_answer(*cached);

  const korvel_parser::HttpClient& client = stream::image_client();
  auto response = co_await client.get(target);
  if (!response) co_return ErrorBody::answer(502, "image fetch failed", response.error().full());
  std::uint16_t status = response->status();
  // Any status outside 2xx becomes a 502 here: an upstream 404 is named only in the detail.
  if (status < 200 || status > 299) {
    std::string detail = fmt::format("{} for {}", http_client::status_with_reason(status), address);
    co_return ErrorBody::answer(502, "upstream error", detail);
  }
  // Shifting by 20 turns bytes into MiB, so 3145728 would read as 3. Both size refusals below use
  // this text.
  std::string too_large = fmt::format("larger than {} MiB: {}", image::max_image_bytes >> 20, address);
  if (auto length = declared_length(*response); length && *length > image::max_image_bytes)
    co_return ErrorBody::answer(502, "image too large", too_large);
  auto body = co_await read_image(*response);
  if (!body) co_return ErrorBody::answer(502, "image fetch failed", body.error().full());
  if (!*body) co_return ErrorBody::answer(502, "image too large", too_large);

  std::string content_type = image::image_content_type(response->header_text("Content-Type"), **body);
  if (!content_type.starts_with("image/")) co_return ErrorBody::answer(502, "not an image", address);
  image::CachedImage fresh{std::move(content_type), std::make_shared<const std::string>(std::move(**body))};
  cache.put(target, fresh);
  co_return image_answer(fresh);
}

}  // namespace

asio::awaitable<http::Response> get_image(http::Request& req, http::RouteContext&) {
  // Applied to whatever comes back, so the error answers carry the proxy headers as well as the
  // pictures.
  http::Response answer = co_await image_route_answer(req);
  co_return http::with_proxy_headers(std::move(answer));
}

}  // namespace korvel_server::routes::img
