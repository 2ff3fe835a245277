#include "parser/extractor.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "parser/endpoints.hpp"
#include "parser/extractors/common.hpp"
#include "parser/http_client.hpp"

namespace korvel_parser {

using korvel_core::Result;

namespace {

// One row per site, in registry order. A built site names its factory (defined in
// parser/extractors/{name}.cpp); a site whose extractor is not there yet has none and is
// described by the rest of its row. Adding a site: its file, and its factory in its row.
struct Site {
  std::string_view name;
  extractors::Factory make = nullptr;
  // For a site not built yet:
  SourceKind kind = SourceKind::Api;
  std::string_view notes = {};
  std::string_view notes_host_of = {};  // a service whose host goes in front of the notes
};

constexpr Site sites[] = {
    {"animego", nullptr, SourceKind::Ssr, "SSR + JSON API"},
    {"anilibria", &extractors::anilibria::make},
    {"animevost", &extractors::animevost::make},
    {"sameband", nullptr, SourceKind::Ssr, "SSR catalog; m3u8 playlist with quality chains"},
    {"yummy_anime", &extractors::yummy_anime::make},
    {"anilib_me", nullptr, SourceKind::Api, "; Kodik + Animelib players", "anilib_me_api"},
    {"hdrezka", nullptr, SourceKind::Ssr, "SSR; POST /ajax/get_cdn_series per translation; Referer-bound links"},
};
constexpr bool in_registry_order() {
  if (std::size(sites) != extractor_names.size()) return false;
  for (std::size_t i = 0; i < extractor_names.size(); ++i)
    if (sites[i].name != extractor_names[i]) return false;
  return true;
}
static_assert(in_registry_order());

// The extractor of a site that is not built yet: it describes the site and answers every request
// with "{name}: not available".
class Unavailable final : public Extractor {
 public:
  Unavailable(http_client::HttpClient client, ExtractorInfo info) : client_(std::move(client)), info_(std::move(info)) {}

  Task<std::vector<Search>> search(std::string_view) const override { return refuse<std::vector<Search>>(info_.name); }
  Task<std::vector<Ongoing>> ongoing() const override { return refuse<std::vector<Ongoing>>(info_.name); }
  Task<Anime> anime(std::string_view) const override { return refuse<Anime>(info_.name); }
  Task<std::vector<Source>> sources(std::string_view) const override {
    return refuse<std::vector<Source>>(info_.name);
  }
  std::string_view name() const noexcept override { return info_.name; }
  ExtractorInfo info() const override { return info_; }

 private:
  template <class T>
  static Task<T> refuse(std::string name) {
    co_return korvel_core::fail(fmt::format("{}: not available", name));
  }

  http_client::HttpClient client_;  // held as every extractor holds one; nothing is sent yet
  ExtractorInfo info_;
};

std::unique_ptr<Extractor> make_unavailable(const Site& site, http_client::HttpClient client,
                                            const EndpointOverrides& endpoints) {
  ExtractorInfo info;
  info.name = std::string(site.name);
  info.base_url = extractors::endpoint(endpoints, site.name);
  info.notes = site.notes_host_of.empty()
                   ? std::string(site.notes)
                   : extractors::host_of(extractors::endpoint(endpoints, site.notes_host_of)) + std::string(site.notes);
  info.kind = site.kind;
  info.dubbers = 0;
  return std::make_unique<Unavailable>(std::move(client), std::move(info));
}

std::string known_names() {
  std::string list = "[";
  for (std::size_t i = 0; i < extractor_names.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", extractor_names[i]);
  return list + "]";
}

}  // namespace

EndpointOverrides endpoint_overrides(const endpoints::Endpoints& endpoints) {
  EndpointOverrides out;
  using Members = boost::describe::describe_members<endpoints::Endpoints, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    const auto& value = endpoints.*member.pointer;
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
  auto client = http_client::HttpClient::create(HttpOptions::defaults());
  if (!client) return std::unexpected(std::move(client).error());
  client->set_debug(log);
  for (const Site& site : sites) {
    if (site.name != name) continue;
    if (site.make) return site.make(std::move(*client), endpoints);
    return make_unavailable(site, std::move(*client), endpoints);
  }
  return korvel_core::failf("unknown extractor `{}`; known names: {}", name, known_names());
}

}  // namespace korvel_parser
