// Five fixture servers playing the catalogue service's mirrors, a client over them, and the log
// lines written meanwhile.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "core/log.hpp"
#include "parser/net/http_client.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test_shikimori {

using namespace std::chrono_literals;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;

inline boost::asio::awaitable<void> no_wait(std::chrono::nanoseconds) { co_return; }

// An answer that comes long after any cut-off a test sets.
inline FixtureResponse hanging() {
  auto r = FixtureResponse::json("{}");
  r.delay = 5s;
  return r;
}

inline FixtureResponse reply(std::string body) { return FixtureResponse::json(std::move(body)); }

inline FixtureResponse status(int code, std::string body = {}) {
  auto r = FixtureResponse::with_status(code, std::move(body));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

class Mirrors {
 public:
  static constexpr std::size_t count = 5;

  // Every mirror answers 404 until told otherwise.
  Mirrors() = default;

  std::string base(std::size_t i) const { return servers_[i].base_url(); }
  std::vector<std::string> bases() const {
    std::vector<std::string> out;
    for (const auto& s : servers_) out.push_back(s.base_url());
    return out;
  }
  FixtureServer& server(std::size_t i) { return servers_[i]; }

  // Mirror i answers requests to `path` (a prefix when it ends with '*') with `response`; each
  // request is noted in the order of arrival over all mirrors.
  void answer(std::size_t i, std::string method, std::string path, FixtureResponse response) {
    servers_[i].on(std::move(method), std::move(path), [state = state_, i, response](const FixtureRequest&) {
      std::lock_guard lock(state->mutex);
      state->hits.push_back(i);
      return response;
    });
  }
  // The same with an answer made for each request.
  void handle(std::size_t i, std::string method, std::string path, korvel_test::Handler handler) {
    servers_[i].on(std::move(method), std::move(path), [state = state_, i, handler](const FixtureRequest& request) {
      {
        std::lock_guard lock(state->mutex);
        state->hits.push_back(i);
      }
      return handler(request);
    });
  }
  void answer_all(const std::string& method, const std::string& path, const FixtureResponse& response) {
    for (std::size_t i = 0; i < count; ++i) answer(i, method, path, response);
  }

  // The mirrors asked, in order, through `answer` routes.
  std::vector<std::size_t> hits() const {
    std::lock_guard lock(state_->mutex);
    return state_->hits;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->hits.clear();
    for (auto& s : servers_) s.clear_requests();
  }
  std::vector<FixtureRequest> requests(std::size_t i) const { return servers_[i].requests(); }
  std::size_t total_requests() const {
    std::size_t n = 0;
    for (const auto& s : servers_) n += s.requests().size();
    return n;
  }

  // A client over the five, whose POST retries do not wait and whose attempts end after `limit`.
  std::unique_ptr<korvel_parser::ShikimoriClient> client(std::chrono::milliseconds limit = 600ms,
                                                         korvel_parser::HttpOptions options =
                                                             korvel_parser::HttpOptions::defaults()) const {
    options.sleep = no_wait;
    auto http = korvel_parser::HttpClient::create(options);
    return std::make_unique<korvel_parser::ShikimoriClient>(*http, bases(), limit);
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::size_t> hits;
  };
  std::array<FixtureServer, count> servers_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every log line from every target while it lives.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    korvel_core::log::install(*korvel_core::log::parse_filter("trace"), sink_);
  }
  ~LogLines() { korvel_core::log::install(*korvel_core::log::parse_filter("off"), nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    sink_->flush();
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Read when nothing is being logged.
  std::string text() const { return out_.str(); }
  // The lines of one target at one level, from the target's name on ("korvel_parser::x: text").
  std::vector<std::string> of(std::string_view level, std::string_view target) const {
    std::vector<std::string> out;
    std::string marker = std::string(level) + " " + std::string(target) + ": ";
    for (const auto& line : lines())
      if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + level.size() + 1));
    return out;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace korvel_test_shikimori
