/*
 * Answers a search from the metadata cache when it can; otherwise it asks the active site's
 * extractor and stores the hits before answering them.
 */
#include "server/routes/search.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/extractors/extractor.hpp"
#include "server/api/sources.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/active_site.hpp"
#include "server/routes/cached.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::search {

using korvel_parser::Search;

boost::asio::awaitable<http::Response> search(http::Request& req, http::RouteContext& ctx) {
  auto query = http::read_query<api::SearchQuery>(req);
  if (!query) co_return std::move(query.error());
  auto state = ctx.state<state::AppState>();
  auto site = active_site(*state);
  if (!site) co_return std::move(site.error());

  std::string text = query->q.value_or("");
  // The site's name is part of the key, so one text searched on two sites makes two entries.
  std::string key = fmt::format("search::{}::{}", site->name, text);
  if (auto cached = cached_answer<std::vector<Search>>(*state->cache, key)) co_return std::move(*cached);

  auto asking = site->extractor->search(text);
  auto hits = co_await std::move(asking);
  // A failure is logged and answered but not cached, so the next request asks the site again.
  if (!hits) {
    std::string detail = hits.error().full();
    korvel_core::log::logger("korvel_server::routes::search")->warn("search on {} failed: {}", site->name, detail);
    state->debug.push("search.error", fmt::format("{} `{}`: {}", site->name, text, detail));
    co_return ErrorBody::answer(502, "search failed", detail);
  }
  // An empty list of hits is stored like any other result.
  state->cache->put(std::move(key), *hits);
  co_return http::json_answer(*hits);
}

}  // namespace korvel_server::routes::search
