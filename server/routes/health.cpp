#include "server/routes/health.hpp"

#include <iterator>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "parser/cache.hpp"
#include "server/routes/answers.hpp"
#include "server/state.hpp"

namespace korvel_server::routes::health {

namespace json = korvel_core::json;

boost::asio::awaitable<http::Response> health(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto videos = state->video_count();
  if (!videos) co_return state_failure(videos.error());
  auto source = state->source();
  if (!source) co_return state_failure(source.error());
  // Written by hand, keys in ascending order as a JSON object's are: the route is polled, and
  // building a value tree for it would cost more than the answer itself.
  std::string body;
  body.reserve(256);
  fmt::format_to(std::back_inserter(body), R"({{"cache_len":{},"current_source":)", state->cache->len());
  json::append_quoted(body, *source);
  body += R"(,"extractors":[)";
  bool first = true;
  for (const auto& [name, extractor] : state->extractors) {
    if (!first) body += ',';
    first = false;
    json::append_quoted(body, name);
  }
  fmt::format_to(std::back_inserter(body), R"(],"status":"ok","version":"{}","videos_len":{}}})", version, *videos);
  co_return http::Response::json(200, std::move(body));
}

}  // namespace korvel_server::routes::health
