/*
 * Maps a site name to its factory and builds the extractor around a fresh HTTP client. The table
 * of sites is checked at compile time against the public name list, so a name that is listed can
 * also be built. Addresses travel as a map made from an endpoints record, either the installed one
 * or one the caller passes.
 */
#include "parser/extractors/extractor.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "parser/config/endpoints.hpp"
#include "parser/extractors/common.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser {

using korvel_core::Result;

namespace {

// One row per site, in registry order, naming its factory (defined in parser/extractors/{name}.cpp).
struct Site {
  std::string_view name;
  extractors::Factory make;
};

constexpr Site sites[] = {
    {"animego", &extractors::animego::make},
    {"anilibria", &extractors::anilibria::make},
    {"animevost", &extractors::animevost::make},
    {"sameband", &extractors::sameband::make},
    {"yummy_anime", &extractors::yummy_anime::make},
    {"anilib_me", &extractors::anilib_me::make},
    {"hdrezka", &extractors::hdrezka::make},
};
// Sizes are compared first so that the loop cannot index past the end of `sites`. A site added to
// only one of the two lists, or in another position, stops the build.
constexpr bool in_registry_order() {
  if (std::size(sites) != extractor_names.size()) return false;
  for (std::size_t i = 0; i < extractor_names.size(); ++i)
    if (sites[i].name != extractor_names[i]) return false;
  return true;
}
static_assert(in_registry_order());

std::string known_names() {
  std::string list = "[";
  for (std::size_t i = 0; i < extractor_names.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", extractor_names[i]);
  return list + "]";
}

}  // namespace

EndpointOverrides endpoint_overrides(const endpoints::Endpoints& endpoints) {
  EndpointOverrides out;
  using Members = boost::describe::describe_members<endpoints::Endpoints, boost::describe::mod_public>;
  // Walks the public members described to Boost.Describe, using each member's name as the service
  // key; a new service appears here once it is described.
  boost::mp11::mp_for_each<Members>([&](auto member) {
    const auto& value = endpoints.*member.pointer;
    // A single address becomes a list of one, so readers of the map handle one shape only.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>)
      out[member.name] = {value};
    else
      out[member.name] = value;
  });
  return out;
}

Result<std::unique_ptr<Extractor>> extractor_by_name(std::string_view name, const debug::DebugLog& log) {
  auto installed = endpoints::current();
  return extractor_by_name(name, log, endpoint_overrides(*installed));
}

Result<std::unique_ptr<Extractor>> extractor_by_name(std::string_view name, const debug::DebugLog& log,
                                                     const EndpointOverrides& endpoints) {
  // Created before the name is looked up, so a client failure is reported even for an unknown
  // name.
  auto client = http_client::HttpClient::create(HttpOptions::defaults());
  if (!client) return std::unexpected(std::move(client).error());
  // Must precede the factory call, which takes the client away.
  client->set_debug(log);
  for (const Site& site : sites) {
    // Moving inside the loop is sound because the function returns at once.
    if (site.name == name) return site.make(std::move(*client), endpoints);
  }
  return korvel_core::failf("unknown extractor `{}`; known names: {}", name, known_names());
}

}  // namespace korvel_parser
