/*
 * Builds the handler for requests that no route takes, serving the user interface from a folder on
 * disk or from the embedded assets. The source is chosen once, when the handler is built. Either
 * source is wrapped to add the page policy, then placed behind the check for API paths, so those
 * never reach it.
 */
#include "server/http/front_end.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/utf8.hpp"
#include "server/http/assets.hpp"
#include "server/http/errors.hpp"
#include "server/http/page_policy.hpp"
#include "server/http/static_folder.hpp"

namespace korvel_server::http {

std::optional<std::string> front_end_folder() {
  const char* value = std::getenv("KORVEL_FRONTEND_DIST");
  if (!value || !korvel_core::utf8::is_valid(value)) return std::nullopt;
  std::error_code ec;
  // The error_code overload reports a failed lookup without throwing; it then counts as no folder.
  auto status = std::filesystem::status(std::filesystem::path(value) / "index.html", ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  return std::string(value);
}

namespace {

// The page's documents go out under the page's policy; its scripts, styles and images need none.
Handler with_page_policy(Handler inner) {
  // The captures live in the handler, not in the coroutine's frame, so the handler must outlive
  // every answer it has started.
  return [inner = std::move(inner), policy = page_content_security_policy()](
             Request& req, RouteContext& ctx) -> boost::asio::awaitable<Response> {
    auto answer = inner(req, ctx);
    Response r = co_await std::move(answer);
    auto type = r.headers.get("content-type");
    // Matching the prefix also covers a type with parameters, such as "text/html; charset=utf-8".
    if (type && type->starts_with("text/html")) r.headers.set("content-security-policy", policy);
    co_return r;
  };
}

}  // namespace

Handler front_end_fallback(boost::asio::thread_pool& pool) {
  if (auto folder = front_end_folder()) return errors::api_aware_fallback(with_page_policy(static_folder(*folder, pool)));
  return errors::api_aware_fallback(with_page_policy([](Request& req, RouteContext&) -> boost::asio::awaitable<Response> {
    auto answer = assets::serve_embedded_ui(req.path());
    Response r;
    r.status = static_cast<std::uint16_t>(answer.status);
    r.headers.add("content-type", answer.content_type);
    r.body = Body(answer.body);
    co_return r;
  }));
}

}  // namespace korvel_server::http
