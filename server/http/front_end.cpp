#include "server/http/front_end.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/utf8.hpp"
#include "server/http/assets.hpp"
#include "server/http/errors.hpp"
#include "server/http/static_folder.hpp"

namespace korvel_server::http {

std::optional<std::string> front_end_folder() {
  const char* value = std::getenv("KORVEL_FRONTEND_DIST");
  if (!value || !korvel_core::utf8::is_valid(value)) return std::nullopt;
  std::error_code ec;
  auto status = std::filesystem::status(std::filesystem::path(value) / "index.html", ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  return std::string(value);
}

Handler front_end_fallback(boost::asio::thread_pool& pool) {
  if (auto folder = front_end_folder()) return errors::api_aware_fallback(static_folder(*folder, pool));
  return errors::api_aware_fallback([](Request& req, RouteContext&) -> boost::asio::awaitable<Response> {
    auto answer = assets::serve_embedded_ui(req.path());
    Response r;
    r.status = static_cast<std::uint16_t>(answer.status);
    r.headers.add("content-type", answer.content_type);
    r.body = Body(answer.body);
    co_return r;
  });
}

}  // namespace korvel_server::http
