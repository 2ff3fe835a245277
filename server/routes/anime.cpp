/*
 * Serves one title, or only its episodes, through a shared lookup that reads the path id, finds
 * the current site, tries the metadata cache and then asks the site. The lookup yields either the
 * title or a finished error answer, which both handlers pass on unchanged. A title stored for one
 * route is a hit for the other.
 */
#include "server/routes/anime.hpp"

#include <expected>

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/extractors/extractor.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/active_site.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::anime {

using korvel_parser::Anime;

namespace {

// The title from the cache, or from the site and then into the cache; else the answer to give.
boost::asio::awaitable<std::expected<Anime, http::Response>> lookup(http::RouteContext& ctx) {
  auto id = http::read_path<std::string>(ctx, "id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto state = ctx.state<state::AppState>();
  auto site = active_site(*state);
  if (!site) co_return std::unexpected(std::move(site.error()));

  // The site's name keeps equal ids of different sites apart: id 42 on site "a" is "anime::a::42".
  std::string key = fmt::format("anime::{}::{}", site->name, *id);
  if (auto cached = state->cache->get<Anime>(key)) co_return std::move(*cached);

  auto asking = site->extractor->anime(*id);
  auto title = co_await std::move(asking);
  if (!title) {
    std::string detail = title.error().full();
    korvel_core::log::logger("korvel_server::routes::anime")->warn("anime {} on {} failed: {}", *id, site->name, detail);
    // Returning before the put keeps failures out of the cache, so the next request asks the site
    // again.
    co_return std::unexpected(ErrorBody::answer(502, "anime lookup failed", detail));
  }
  // The put must come before the return below, which moves the title out.
  state->cache->put(std::move(key), *title);
  co_return std::move(*title);
}

}  // namespace

boost::asio::awaitable<http::Response> anime(http::Request&, http::RouteContext& ctx) {
  auto looking = lookup(ctx);
  auto title = co_await std::move(looking);
  if (!title) co_return std::move(title.error());
  co_return http::json_answer(*title);
}

boost::asio::awaitable<http::Response> episodes(http::Request&, http::RouteContext& ctx) {
  auto looking = lookup(ctx);
  auto title = co_await std::move(looking);
  if (!title) co_return std::move(title.error());
  co_return http::json_answer(title->episodes);
}

}  // namespace korvel_server::routes::anime
