// What the catalogue, search, title and episode route tests share: a site extractor whose
// answers the test scripts (and that notes what it was asked), a state over such sites with a
// catalogue client on one fixture mirror, and the debug events of a type.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "parser/config/endpoints.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "tests/server/support/state_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {

using korvel_core::Result;
using korvel_parser::Anime;
using korvel_parser::Ongoing;
using korvel_parser::Search;
using korvel_parser::Source;

// The answers of one scripted site and the arguments it was called with.
struct SiteScript {
  std::function<Result<std::vector<Search>>(const std::string&)> search;
  std::function<Result<std::vector<Ongoing>>()> ongoing;
  std::function<Result<Anime>(const std::string&)> anime;
  std::function<Result<std::vector<Source>>(const std::string&)> sources;
  std::chrono::milliseconds delay{0};  // before every answer

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex);
    return calls_;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::string> calls_;
};

class ScriptedExtractor final : public korvel_parser::Extractor {
 public:
  ScriptedExtractor(std::string name, std::shared_ptr<SiteScript> script)
      : name_(std::move(name)), script_(std::move(script)) {}

  Task<std::vector<Search>> search(std::string_view query) const override { return run_search(std::string(query)); }
  Task<std::vector<Ongoing>> ongoing() const override { return run_ongoing(); }
  Task<Anime> anime(std::string_view id) const override { return run_anime(std::string(id)); }
  Task<std::vector<Source>> sources(std::string_view id) const override { return run_sources(std::string(id)); }
  std::string_view name() const noexcept override { return name_; }
  korvel_parser::ExtractorInfo info() const override {
    korvel_parser::ExtractorInfo info;
    info.name = name_;
    return info;
  }

 private:
  boost::asio::awaitable<void> pause() const {
    if (script_->delay.count() == 0) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, script_->delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  static korvel_core::Error unscripted(std::string_view what) { return korvel_core::Error(fmt::format("no {} scripted", what)); }

  Task<std::vector<Search>> run_search(std::string query) const {
    script_->note("search " + query);
    auto pausing = pause();
    co_await std::move(pausing);
    if (!script_->search) co_return std::unexpected(unscripted("search"));
    co_return script_->search(query);
  }
  Task<std::vector<Ongoing>> run_ongoing() const {
    script_->note("ongoing");
    auto pausing = pause();
    co_await std::move(pausing);
    if (!script_->ongoing) co_return std::unexpected(unscripted("ongoing"));
    co_return script_->ongoing();
  }
  Task<Anime> run_anime(std::string id) const {
    script_->note("anime " + id);
    auto pausing = pause();
    co_await std::move(pausing);
    if (!script_->anime) co_return std::unexpected(unscripted("anime"));
    co_return script_->anime(id);
  }
  Task<std::vector<Source>> run_sources(std::string id) const {
    script_->note("sources " + id);
    auto pausing = pause();
    co_await std::move(pausing);
    if (!script_->sources) co_return std::unexpected(unscripted("sources"));
    co_return script_->sources(id);
  }

  std::string name_;
  std::shared_ptr<SiteScript> script_;
};

// While it lives, the process's catalogue mirrors are the given ones (a state built meanwhile
// keeps them); then the addresses before it come back.
class CatalogueMirrors {
 public:
  explicit CatalogueMirrors(std::vector<std::string> mirrors) : before_(*korvel_parser::endpoints::current()) {
    auto endpoints = before_;
    endpoints.shikimori = std::move(mirrors);
    korvel_parser::endpoints::install(std::move(endpoints));
  }
  ~CatalogueMirrors() { korvel_parser::endpoints::install(before_); }
  CatalogueMirrors(const CatalogueMirrors&) = delete;
  CatalogueMirrors& operator=(const CatalogueMirrors&) = delete;

 private:
  korvel_parser::endpoints::Endpoints before_;
};

// An address where nothing listens.
inline constexpr std::string_view nowhere = "http://127.0.0.1:1";

// A state whose active source is `active`, with a scripted extractor for each named site and a
// catalogue client whose one mirror is `mirror` (one where nothing listens when empty).
inline std::shared_ptr<AppState> scripted_state(
    std::string active, std::vector<std::pair<std::string, std::shared_ptr<SiteScript>>> sites,
    std::string mirror = {}) {
  korvel_server::state::ExtractorMap map;
  for (auto& [name, script] : sites) map.emplace(name, std::make_unique<ScriptedExtractor>(name, script));
  AppConfig config;
  config.extractor = std::move(active);
  auto cache = std::make_shared<korvel_parser::cache::Cache>(std::chrono::seconds(300), 1024);
  CatalogueMirrors mirrors({mirror.empty() ? std::string(nowhere) : std::move(mirror)});
  auto state = AppState::build(std::move(config), std::move(cache), std::move(map), {});
  if (!state) throw std::runtime_error(state.error().full());
  return *state;
}

// The payloads of the state's debug events of one type, oldest first.
inline std::vector<std::string> events_of(const AppState& state, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& event : state.debug.snapshot())
    if (event.event_type == type) out.push_back(event.payload);
  return out;
}

inline Search hit(std::string id, std::string title, std::optional<std::int32_t> year = std::nullopt,
                  std::optional<std::string> poster = std::nullopt) {
  return Search{.id = std::move(id),
                .title = std::move(title),
                .meta = korvel_parser::Meta{.poster = std::move(poster), .description = {}, .year = year, .genres = {}}};
}

}  // namespace korvel_test
