// korvel-scrape: asks one site extractor one question and prints the answer as JSON, to check an
// extractor by hand against a site or a fixture.
//
//   korvel-scrape [--endpoint URL | --endpoint SERVICE=URL]... SITE search QUERY
//   korvel-scrape ... SITE ongoing
//   korvel-scrape ... SITE anime TITLE_ID
//   korvel-scrape ... SITE sources EPISODE_ID
//
// The addresses are those of endpoints.toml in the configuration folder, when there is one;
// `--endpoint URL` points every service of the site at URL, `--endpoint SERVICE=URL` one service.
// The request events it recorded follow on standard error. Exit status: 0 with the answer on
// standard output, 1 when the extractor fails, 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "parser/debug/debug.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace {

using korvel_core::Result;
using namespace korvel_parser;

constexpr std::string_view usage =
    "usage: korvel-scrape [--endpoint URL | --endpoint SERVICE=URL]... SITE search QUERY\n"
    "       korvel-scrape [...] SITE ongoing\n"
    "       korvel-scrape [...] SITE anime TITLE_ID\n"
    "       korvel-scrape [...] SITE sources EPISODE_ID\n";

int usage_error(std::string_view message) {
  if (!message.empty()) fmt::print(stderr, "korvel-scrape: {}\n", message);
  fmt::print(stderr, "{}", usage);
  return 2;
}

// The services of a site: the one named after it and those whose names begin with it and "_".
bool belongs_to(std::string_view service, std::string_view site) {
  return service == site || (service.starts_with(site) && service.size() > site.size() && service[site.size()] == '_');
}

template <class T>
int print(Result<T> answer) {
  if (!answer) {
    fmt::print(stderr, "korvel-scrape: {}\n", answer.error().full());
    return 1;
  }
  fmt::print("{}\n", korvel_core::json::to_json(*answer));
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<std::string_view> overrides;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--endpoint") {
      if (i + 1 == args.size()) return usage_error("--endpoint needs an address");
      overrides.push_back(args[++i]);
    } else if (args[i] == "-h" || args[i] == "--help") {
      fmt::print("{}", usage);
      return 0;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() < 2) return usage_error("");
  std::string_view site = positional[0];
  std::string_view operation = positional[1];
  bool needs_argument = operation != "ongoing";
  if (operation != "search" && operation != "ongoing" && operation != "anime" && operation != "sources")
    return usage_error(fmt::format("unknown operation `{}`", operation));
  if (positional.size() != (needs_argument ? 3u : 2u))
    return usage_error(needs_argument ? fmt::format("{} needs one argument", operation)
                                      : std::string("ongoing takes no argument"));

  auto configured = endpoints::load_endpoints();
  if (!configured) {
    fmt::print(stderr, "korvel-scrape: {}\n", configured.error().full());
    return 1;
  }
  EndpointOverrides addresses = endpoint_overrides(*configured);
  for (std::string_view text : overrides) {
    std::size_t eq = text.find('=');
    std::size_t scheme = text.find("://");
    if (eq != std::string_view::npos && (scheme == std::string_view::npos || eq < scheme)) {
      std::string service(text.substr(0, eq));
      if (!addresses.contains(service)) return usage_error(fmt::format("unknown service `{}`", service));
      addresses[service] = {std::string(text.substr(eq + 1))};
      continue;
    }
    for (auto& [service, list] : addresses)
      if (belongs_to(service, site)) list = {std::string(text)};
  }

  debug::DebugLog log;
  auto extractor = extractor_by_name(site, log, addresses);
  if (!extractor) {
    fmt::print(stderr, "korvel-scrape: {}\n", extractor.error().full());
    return 1;
  }
  const Extractor& ex = **extractor;
  std::string argument = needs_argument ? std::string(positional[2]) : std::string();

  int status = 0;
  if (operation == "search") status = print(http_client::block_on(ex.search(argument)));
  else if (operation == "ongoing") status = print(http_client::block_on(ex.ongoing()));
  else if (operation == "anime") status = print(http_client::block_on(ex.anime(argument)));
  else status = print(http_client::block_on(ex.sources(argument)));
  for (const auto& event : log.snapshot()) fmt::print(stderr, "{} {}\n", event.event_type, event.payload);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  namespace log = korvel_core::log;
  log::init_logging(log::player_default_filter(), log::Output::standard_error);
  return run(argc, argv);
}
