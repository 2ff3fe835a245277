/*
 * Answers with the active site's ongoing titles, from the cache when it holds them and otherwise
 * from the site's extractor, whose successful result is then cached.
 */
#include "server/routes/ongoing.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/extractors/extractor.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/active_site.hpp"
#include "server/routes/cached.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::ongoing {

using korvel_parser::Ongoing;

boost::asio::awaitable<http::Response> ongoing(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto site = active_site(*state);
  if (!site) co_return std::move(site.error());

  // The site's name is part of the key, so after a switch of site the former site's list is not
  // served.
  std::string key = fmt::format("ongoing::{}", site->name);
  if (auto cached = cached_answer<std::vector<Ongoing>>(*state->cache, key)) co_return std::move(*cached);

  auto asking = site->extractor->ongoing();
  auto titles = co_await std::move(asking);
  // A failure is logged, recorded as an event and answered with 502, but not cached, so the next
  // request asks the site again.
  if (!titles) {
    std::string detail = fmt::format("ongoing on `{}` failed: {}", site->name, titles.error().full());
    korvel_core::log::logger("korvel_server::routes::ongoing")->warn("{}", detail);
    state->debug.push("ongoing.error", detail);
    co_return ErrorBody::answer(502, "ongoing failed", detail);
  }
  state->cache->put(std::move(key), *titles);
  co_return http::json_answer(*titles);
}

}  // namespace korvel_server::routes::ongoing
