#include "server/routes/health.hpp"

#include <cstdint>
#include <string>

#include "core/json/writer.hpp"
#include "parser/cache/cache.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::health {

namespace json = korvel_core::json;

boost::asio::awaitable<http::Response> health(http::Request&, http::RouteContext& ctx) {
  const state::AppState* state = ctx.borrow_state<state::AppState>();
  auto videos = state->video_count();
  if (!videos) co_return state_failure(videos.error());
  auto source = state->source();
  if (!source) co_return state_failure(source.error());
  // Written by hand, keys in ascending order as a JSON object's are: the route is polled, and
  // building a value tree (or even parsing a format string) would cost more than the answer.
  std::string body;
  body.reserve(256);
  body += R"({"cache_len":)";
  json::append_u64(body, state->cache->len());
  body += R"(,"current_source":)";
  json::append_quoted(body, *source);
  body += R"(,"extractors":)";
  body += state->extractor_names_json;
  body += R"(,"status":"ok","version":")";
  body += version;
  body += R"(","videos_len":)";
  json::append_u64(body, *videos);
  body += '}';
  co_return http::Response::json(200, std::move(body));
}

}  // namespace korvel_server::routes::health
