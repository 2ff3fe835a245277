/*
 * Times each request around the rest of the service, then sorts the finished answer by its path.
 * The layer awaits next first, because the status it judges by exists only afterwards. Answers
 * outside the API leave early with their cache header; for the others request_event_type decides
 * whether to record, and the payload text is built only if it says so. The time covers making the
 * answer, not sending a streamed body.
 */
#include "server/http/request_log.hpp"

#include <fmt/format.h>

namespace korvel_server::http {

std::optional<std::string_view> request_event_type(std::string_view path, std::uint16_t status, bool debug_mode) {
  if (!path.starts_with("/api/")) return std::nullopt;
  // These exclusions come before the status check, so even a 500 under "/api/img" records nothing.
  if (path.starts_with("/api/debug") || path.starts_with("/api/img") || path.ends_with("/p")) return std::nullopt;
  if (status >= 400) return "http.error";
  if (debug_mode) return "http.request";
  return std::nullopt;
}

std::string request_event_payload(std::string_view method, std::string_view path, std::uint16_t status,
                                  std::chrono::nanoseconds elapsed) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) ms = 0;
  return fmt::format("{} {} \u2192 {} ({} ms)", method, path, status, ms);
}

Middleware request_log_layer(korvel_parser::debug::DebugLog log, std::function<bool()> debug_mode) {
  return [log = std::move(log), debug_mode = std::move(debug_mode)](
             Request& req, const Service& next) -> boost::asio::awaitable<Response> {
    auto start = std::chrono::steady_clock::now();
    Response res = co_await next(req);
    std::string_view path = req.path();
    if (!path.starts_with("/api/")) {
      res.headers.set("cache-control", "no-cache");
      co_return res;
    }
    // An empty debug_mode function counts as off; calling it would throw std::bad_function_call.
    auto type = request_event_type(path, res.status, debug_mode && debug_mode());
    if (type) {
      auto elapsed = std::chrono::steady_clock::now() - start;
      log.push(*type, request_event_payload(req.method_text(), path, res.status, elapsed));
    }
    co_return res;
  };
}

}  // namespace korvel_server::http
