// The site extractors behind one interface, and the registry that builds one by its name.
//
// An extractor turns one streaming site into the site records: search hits, airing titles, a
// title with its episodes, the sources of one episode. It holds its own HTTP client and the
// site's addresses and nothing that changes, so one object serves any number of concurrent
// calls from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/debug/debug.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser {

namespace endpoints {
struct Endpoints;
}

// How a site is described (nothing in the program reads it yet).
struct ExtractorInfo {
  std::string name;      // the registry name
  std::string base_url;  // the site's address, with a path for some sites
  std::string notes;     // one line on how the site is read
  SourceKind kind = SourceKind::Api;  // Ssr: read from server-rendered pages; Api: from a JSON interface
  std::uint8_t dubbers = 0;           // 0: several dubbings per episode; 2: one release per episode

  bool operator==(const ExtractorInfo&) const = default;
};

class Extractor {
 public:
  template <class T>
  using Task = boost::asio::awaitable<korvel_core::Result<T>>;

  virtual ~Extractor() = default;

  // The four requests. Each returns a task that does nothing until it is awaited; dropping it
  // unawaited, or cancelling the awaiting coroutine, abandons its requests. The task keeps its own
  // copy of the argument but borrows the extractor: keep the extractor alive until it completes.
  // Errors raised by the extractor itself begin with its name and ": ".

  // Ids handed out here go back, unchanged, into `anime` of the same extractor.
  virtual Task<std::vector<Search>> search(std::string_view query) const = 0;
  virtual Task<std::vector<Ongoing>> ongoing() const = 0;
  // `id` from a Search or Ongoing of this extractor; the episodes' ids go into `sources`.
  virtual Task<Anime> anime(std::string_view id) const = 0;
  virtual Task<std::vector<Source>> sources(std::string_view episode_id) const = 0;

  // The registry name.
  virtual std::string_view name() const noexcept = 0;
  // A new description on every call.
  virtual ExtractorInfo info() const = 0;
};

// The four requests take views, but a task keeps its own copy of the argument: a site writes them
// as coroutines over owned strings (`run_search`, `run_ongoing`, `run_anime`, `run_sources`, which
// it may keep private with this as a friend) and this forwards to them.
template <class Site>
class OwningExtractor : public Extractor {
 public:
  Task<std::vector<Search>> search(std::string_view query) const final { return site().run_search(std::string(query)); }
  Task<std::vector<Ongoing>> ongoing() const final { return site().run_ongoing(); }
  Task<Anime> anime(std::string_view id) const final { return site().run_anime(std::string(id)); }
  Task<std::vector<Source>> sources(std::string_view episode_id) const final {
    return site().run_sources(std::string(episode_id));
  }

 private:
  const Site& site() const noexcept { return static_cast<const Site&>(*this); }
};

// The registry's names, in its order.
inline constexpr std::array<std::string_view, 7> extractor_names = {
    "animego", "anilibria", "animevost", "sameband", "yummy_anime", "anilib_me", "hdrezka"};

// Addresses of outside services by service name ("yummy_anime_api" = {"https://..."}); the names
// are those of endpoints.toml. A service that is missing, or has an empty list, keeps its
// built-in address.
using EndpointOverrides = std::map<std::string, std::vector<std::string>, std::less<>>;

// The addresses of an endpoints record, every service present.
EndpointOverrides endpoint_overrides(const endpoints::Endpoints& endpoints);

// Builds the extractor of the named site (names compared exactly) around a new HTTP client of
// the default options that records its requests in `log`; no two extractors share a client.
// Fails with the client's construction error, or with
// "unknown extractor `{name}`; known names: [\"animego\", ...]". The first form takes the
// process's installed addresses (endpoints::current()).
korvel_core::Result<std::unique_ptr<Extractor>> extractor_by_name(std::string_view name, const debug::DebugLog& log);
korvel_core::Result<std::unique_ptr<Extractor>> extractor_by_name(std::string_view name, const debug::DebugLog& log,
                                                                   const EndpointOverrides& endpoints);

}  // namespace korvel_parser
