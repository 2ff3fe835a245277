// Shared state and route-table helpers for the state, settings, health, debug and upscaler tests:
// a state around extractors that answer nothing, and the whole router served in memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/extractors/extractor.hpp"
#include "server/http/blocking.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"
#include "tests/support/process.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

namespace korvel_test {

using korvel_parser::config::AppConfig;
using korvel_server::state::AppState;

// An extractor that only has a name.
class NamedExtractor final : public korvel_parser::Extractor {
 public:
  // Takes the name by value and moves it in, since the extractor owns the text that name() hands
  // out as a view.
  explicit NamedExtractor(std::string name) : name_(std::move(name)) {}
  Task<std::vector<korvel_parser::Search>> search(std::string_view) const override { return refuse<std::vector<korvel_parser::Search>>(); }
  Task<std::vector<korvel_parser::Ongoing>> ongoing() const override { return refuse<std::vector<korvel_parser::Ongoing>>(); }
  Task<korvel_parser::Anime> anime(std::string_view) const override { return refuse<korvel_parser::Anime>(); }
  Task<std::vector<korvel_parser::Source>> sources(std::string_view) const override {
    return refuse<std::vector<korvel_parser::Source>>();
  }
  // The view points into name_, so it is good only while this extractor lives. info() copies the
  // name instead.
  std::string_view name() const noexcept override { return name_; }
  korvel_parser::ExtractorInfo info() const override {
    korvel_parser::ExtractorInfo info;
    info.name = name_;
    return info;
  }

 private:
  template <class T>
  static Task<T> refuse() {
    // A template, so each query method gets the same failure in its own result type. The co_return
    // makes this a coroutine, so the refusal arrives as the task's result and not as an exception
    // from the call.
    co_return korvel_core::fail("not in tests");
  }
  std::string name_;
};

// Each name serves both as the map's key and as what the extractor's name() reports, so the two
// agree. The map owns the extractors.
inline korvel_server::state::ExtractorMap named_extractors(std::initializer_list<std::string_view> names) {
  korvel_server::state::ExtractorMap map;
  for (auto name : names) map.emplace(std::string(name), std::make_unique<NamedExtractor>(std::string(name)));
  return map;
}

// A state over the named extractors and a fresh cache.
inline std::shared_ptr<AppState> make_state(AppConfig config = {},
                                            std::initializer_list<std::string_view> names = {"animego", "hdrezka",
                                                                                              "yummy_anime"}) {
  // Made anew on each call, so nothing one test caches shows up in another test's state.
  auto cache = std::make_shared<korvel_parser::cache::Cache>(std::chrono::seconds(300), 1024);
  auto state = AppState::build(std::move(config), std::move(cache), named_extractors(names), {});
  // A gtest ASSERT needs a function returning void, so a state that cannot be built is told by an
  // exception carrying the full error.
  if (!state) throw std::runtime_error(state.error().full());
  return *state;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A path whose saves fail whatever the user's rights: its folder is a file.
inline std::filesystem::path unsavable_path(const std::string& dir) {
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // path under it is returned.
  std::ofstream(dir + "/not-a-folder") << "x";
  return std::filesystem::path(dir) / "not-a-folder" / "config.toml";
}

// An answer with its body already read to the end, so a test can look at it after the response is
// gone.
struct Answer {
  int status = 0;
  std::string body;
  korvel_server::http::Headers headers;
  std::optional<std::string> header(std::string_view name) const {
    auto v = headers.get(name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  }
};

// The whole router with its layers over a state, answering requests made in memory from the
// loopback with the server's own Host.
class Api {
 public:
  // build_router receives the state and the pool, so both members are declared, and thus
  // constructed, before service_.
  explicit Api(std::shared_ptr<AppState> state) : state_(std::move(state)), pool_(2) {
    service_ = korvel_server::routes::build_router(state_, pool_);
  }
  // Waits for work still on the pool while service_ and state_ exist; members are destroyed only
  // after this body has run.
  ~Api() { pool_.join(); }

  Answer call(std::string method, std::string target, std::string body = {},
              std::initializer_list<std::pair<std::string_view, std::string_view>> extra = {},
              bool json = true) {
    korvel_server::http::Headers headers;
    // No HTTP client stands in front of the router here, so the headers one would send are set by
    // hand.
    headers.add("host", "127.0.0.1:10300");
    if (!body.empty() && json) headers.add("content-type", "application/json");
    // The size has to be read before the body is moved into the request below.
    if (!body.empty()) headers.add("content-length", std::to_string(body.size()));
    // Applied after the defaults, and with set instead of add, so a test can give its own host or
    // content type.
    for (const auto& [k, v] : extra) headers.set(k, v);
    korvel_server::http::Request req(std::move(method), std::move(target), std::move(headers), std::move(body));
    auto res = korvel_server::http::call_blocking(service_, req);
    Answer a;
    a.status = res.status;
    a.headers = res.headers;
    auto collected = korvel_server::http::collect_body(res);
    // A body that fails while being read becomes its error text in angle brackets, so a comparison
    // in the test fails with the reason in view.
    a.body = collected ? *collected : "<" + collected.error().full() + ">";
    return a;
  }
  Answer get(std::string target) { return call("GET", std::move(target)); }
  // With an empty body neither content-type nor content-length is sent.
  Answer post(std::string target, std::string body = {}) { return call("POST", std::move(target), std::move(body)); }

  AppState& state() { return *state_; }

 private:
  std::shared_ptr<AppState> state_;
  boost::asio::thread_pool pool_;
  korvel_server::http::Service service_;
};

// Log lines written while it lives, in the console format; safe to read while tasks log.
class LogCapture {
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      // spdlog's base_sink holds this same mutex while it calls sink_it_, so sink_it_ must not
      // lock it again, but a reader from outside must.
      std::lock_guard lock(mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

 public:
  // Puts the capturing sink in place of the one installed before, so of two captures alive at once
  // the later one gets the lines.
  LogCapture() : sink_(std::make_shared<Sink>()) {
    korvel_core::log::install(korvel_core::log::desktop_default_filter(), sink_);
  }
  ~LogCapture() {
    // Leaves a sink that drops everything; the one in place before the capture is not put back.
    korvel_core::log::install(korvel_core::log::desktop_default_filter(), std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  std::string text() const { return sink_->text(); }
  std::size_t count(std::string_view needle) const {
    std::string all = text();
    std::size_t n = 0;
    // Steps on by one character, not by the needle's length, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace korvel_test
