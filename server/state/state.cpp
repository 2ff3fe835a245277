/*
 * Builds the server's shared state and guards its changing parts. open_server_state calls create,
 * which gathers the extractors and the cache, then build, which makes the HTTP client and the
 * in-memory library and constructs the object; only afterwards are the files beside the
 * configuration attached. Configuration and source changes run one at a time under change_, and
 * each source change takes a new stamp that lets source() answer from a per-thread copy. The video
 * and host maps have separate locks, taken in turn and not nested.
 */
#include "server/state/state.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"
#include "parser/players/anilib.hpp"
#include "parser/text/regex.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "parser/net/whatwg_url.hpp"

namespace korvel_server::state {
namespace {

using korvel_parser::debug::DebugLog;

// Touches only the bytes A to Z, so the result does not depend on the locale and UTF-8 bytes pass
// through: "CDN.Example" becomes "cdn.example".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A value no other call in the process gets (0 is never given).
std::uint64_t fresh_stamp() {
  // Relaxed order is enough for uniqueness; starting at 1 leaves 0 for a thread's copy that has
  // read nothing yet.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string names_json(const ExtractorMap& extractors) {
  std::string out = "[";
  for (const auto& [name, extractor] : extractors) {
    // The length is 1 only while the opening bracket stands alone, so names a and b give ["a","b"]
    // and an empty map gives [].
    if (out.size() > 1) out += ',';
    korvel_core::json::append_quoted(out, name);
  }
  out += ']';
  return out;
}

// The returned view borrows the configuration's string, so the configuration must outlive its use;
// no token stays distinct from an empty one.
std::optional<std::string_view> token_of(const AppConfig& config) {
  if (!config.anilib_token) return std::nullopt;
  return std::string_view(*config.anilib_token);
}

}  // namespace

ExtractorMap build_extractors(std::string_view configured, const DebugLog& log) {
  ExtractorMap map;
  for (std::string_view name : korvel_parser::extractor_names) {
    auto extractor = korvel_parser::extractor_by_name(name, log);
    if (extractor) map.emplace(std::string(name), std::move(*extractor));
  }
  // A configured name that is not in the map, either unlisted or failed above, gets one more try;
  // if that fails too, the map goes back without it.
  if (map.empty() || !map.contains(configured)) {
    auto extractor = korvel_parser::extractor_by_name(configured, log);
    if (extractor) map.emplace(std::string(configured), std::move(*extractor));
  }
  return map;
}

Result<std::shared_ptr<AppState>> AppState::create(AppConfig config) {
  DebugLog debug;
  // Reads config.extractor, so it has to come before config is moved into build().
  auto extractors = build_extractors(config.extractor, debug);
  // The configured lifetime (cache_ttl) is not the cache's: its entries live five minutes.
  auto cache = std::make_shared<korvel_parser::cache::Cache>(std::chrono::seconds(300), 1024);
  return build(std::move(config), std::move(cache), std::move(extractors), std::move(debug));
}

Result<std::shared_ptr<AppState>> AppState::build(AppConfig config, std::shared_ptr<korvel_parser::cache::Cache> cache,
                                                  ExtractorMap extractors, DebugLog debug) {
  auto http = korvel_parser::HttpClient::create(korvel_parser::HttpOptions::defaults());
  if (!http) return korvel_core::fail("http client", std::move(http).error());
  auto library = library::open_in_memory();
  if (!library) return korvel_core::fail("in-memory library", std::move(library).error());
  auto shared_http = std::make_shared<const korvel_parser::HttpClient>(std::move(*http));
  auto state = std::make_shared<AppState>(Private{}, std::move(config), std::move(cache), std::move(extractors),
                                          std::move(debug), shared_http, std::move(*library));
  korvel_parser::players::anilib::set_auth_token(token_of(state->config_.get()));
  return state;
}

// Members initialise in declaration order, not in the order written here: extractors must stay
// declared before extractor_names_json, and http before shikimori, because the later one reads the
// earlier member rather than the moved-from parameter.
AppState::AppState(Private, AppConfig config, std::shared_ptr<korvel_parser::cache::Cache> cache_,
                   ExtractorMap extractors_, DebugLog debug_, std::shared_ptr<const korvel_parser::HttpClient> http_,
                   library::LibraryDb library_)
    : cache(std::move(cache_)),
      debug(std::move(debug_)),
      extractors(std::move(extractors_)),
      extractor_names_json(names_json(extractors)),
      http(std::move(http_)),
      shikimori(std::make_shared<const korvel_parser::ShikimoriClient>(
          *http, korvel_parser::endpoints::current()->shikimori)),
      media(std::make_shared<media::MediaSession>()),
      notifications(std::make_shared<notify::NotifyStore>()),
      library(std::move(library_)),
      config_(config),
      source_(source_lock_text, config.extractor),
      source_stamp_(fresh_stamp()) {}

// Defined here, where Extractor is complete: the header only forward-declares it, and destroying
// the map's unique_ptrs needs the full type.
AppState::~AppState() = default;

AppConfig AppState::config() const { return config_.get(); }

std::optional<std::filesystem::path> AppState::config_file() const { return config_.file(); }

void AppState::set_config_file(std::filesystem::path path) { config_.set_file(std::move(path)); }

Status AppState::set_config(const AppConfig& next) {
  std::lock_guard changing(change_);
  if (auto saved = config_.set(next); !saved) return saved;
  if (!extractors.empty() && extractors.contains(next.extractor)) {
    auto switched = source_.write([&](std::string& source) {
      source = next.extractor;
      // Stored while the lock is held, so a reader under the shared lock sees a name and a stamp
      // that belong together.
      source_stamp_.store(fresh_stamp(), std::memory_order_release);
    });
    if (!switched) return switched;
  }
  korvel_parser::players::anilib::set_auth_token(token_of(next));
  return {};
}

Status AppState::set_source(std::string_view name) {
  std::lock_guard changing(change_);
  if (extractors.empty() || !extractors.contains(name)) return korvel_core::failf("unknown source `{}`", name);
  config_.edit([&](AppConfig& config) { config.extractor = std::string(name); });
  return source_.write([&](std::string& source) {
    source = std::string(name);
    source_stamp_.store(fresh_stamp(), std::memory_order_release);
  });
}

Result<std::string> AppState::source() const {
  // Each thread keeps the value it last read with its stamp, and takes the lock again only once
  // the stamp moves: readers on every thread would otherwise contend for the lock's own word.
  // Stamps are unique in the process, so a copy can never pass for another state's value.
  struct Seen {
    std::uint64_t stamp = 0;
    std::string value;
  };
  thread_local Seen seen;
  // Poison is checked as well because a failed write may leave the stamp unmoved, and the old copy
  // would then hide the failure.
  if (source_stamp_.load(std::memory_order_acquire) == seen.stamp && !source_.poisoned()) return seen.value;
  auto read = source_.read([&](const std::string& source) {
    // Relaxed is enough here: the shared lock keeps writers out, so the stamp cannot move between
    // reading it and copying the name.
    return Seen{source_stamp_.load(std::memory_order_relaxed), source};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  seen = std::move(*read);
  return seen.value;
}

Result<std::vector<HistoryItem>> AppState::history() const { return history_.get(); }

Status AppState::register_video(std::uint32_t id, VideoEntry video) {
  // The host goes in before the video, so whoever finds the video finds its host already allowed;
  // a URL without a host skips this step and the video is still stored.
  if (auto host = korvel_parser::url::host_of_url(video.url)) {
    auto allowed = stream_hosts_.write([&](auto& hosts) { hosts[id].insert(ascii_lower(*host)); });
    if (!allowed) return allowed;
  }
  return videos_.write([&](auto& videos) {
    videos.insert_or_assign(id, std::move(video));
    // Taken from the map's size rather than counted up, because replacing an id adds no entry:
    // registering id 7 twice leaves 1.
    video_total_.store(videos.size(), std::memory_order_relaxed);
  });
}

Result<std::optional<VideoEntry>> AppState::video(std::uint32_t id) const {
  // Two kinds of absence: a poisoned lock is an error, an unknown id is a success holding nullopt.
  return videos_.read([&](const auto& videos) -> std::optional<VideoEntry> {
    auto it = videos.find(id);
    if (it == videos.end()) return std::nullopt;
    return it->second;
  });
}

Result<std::size_t> AppState::video_count() const {
  // Without the lock: a poisoned map still refuses through it.
  if (!videos_.poisoned()) return video_total_.load(std::memory_order_relaxed);
  return videos_.read([](const auto& videos) { return videos.size(); });
}

Status AppState::allow_stream_host(std::uint32_t id, std::vector<std::string> hosts) {
  return stream_hosts_.write([&](auto& sets) {
    auto& set = sets[id];
    for (auto& host : hosts) set.insert(ascii_lower(host));
  });
}

Result<bool> AppState::is_stream_host_allowed(std::uint32_t id, std::string_view host) const {
  auto wanted = ascii_lower(host);
  return stream_hosts_.read([&](const auto& sets) {
    auto it = sets.find(id);
    return it != sets.end() && it->second.contains(wanted);
  });
}

Result<std::shared_ptr<AppState>> open_server_state(AppConfig config, const std::filesystem::path& config_path) {
  auto created = AppState::create(std::move(config));
  if (!created) return created;
  auto& state = **created;
  // replace_filename works in place, hence the fresh path on each call: /data/config.json with
  // library.db gives /data/library.db.
  auto beside = [&](std::string_view name) { return std::filesystem::path(config_path).replace_filename(name); };

  auto library_path = beside("library.db");
  if (auto opened = library::open(library_path)) {
    state.library = std::move(*opened);
  } else {
    library::report_open_failure(library_path, opened.error(), state.debug, "korvel_server::state");
  }
  state.cache->attach_snapshot_file(beside("meta-cache.json"));
  notify::load_inbox(*state.notifications, beside("notifications.json"));
  state.set_config_file(config_path);
  return created;
}

void mirror_anilib_token_env(const AppConfig& config) {
  // A token of white space alone trims to empty and is treated like none, so an inherited variable
  // is removed rather than left stale.
  std::string_view token =
      config.anilib_token ? korvel_parser::regex::trim_white_space(*config.anilib_token) : std::string_view();
  if (token.empty()) {
    ::unsetenv("ANIMELIB_TOKEN");
    return;
  }
  // A token holding NUL cannot be put in the environment whole; it is left out there (the
  // in-process holder still has it).
  if (token.find('\0') != std::string_view::npos) {
    ::unsetenv("ANIMELIB_TOKEN");
    return;
  }
  ::setenv("ANIMELIB_TOKEN", std::string(token).c_str(), 1);
}

}  // namespace korvel_server::state
