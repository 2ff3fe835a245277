/*
 * Resolves the current source's name to its extractor, turning either failure into a finished HTTP
 * answer that the calling route can return as it is.
 */
#include "server/routes/active_site.hpp"

#include <fmt/format.h>

#include "parser/extractors/extractor.hpp"
#include "server/http/error_body.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes {

std::expected<ActiveSite, http::Response> active_site(const state::AppState& state) {
  auto name = state.source();
  if (!name) return std::unexpected(state_failure(name.error()));
  auto found = state.extractors.find(*name);
  // A name mapped to a null pointer counts as having no extractor.
  if (found == state.extractors.end() || !found->second)
    return std::unexpected(ErrorBody::answer(503, fmt::format("no active extractor `{}`", *name)));
  return ActiveSite{std::move(*name), found->second.get()};
}

}  // namespace korvel_server::routes
