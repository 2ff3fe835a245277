// Helpers for the HTTP client's tests: time that moves only when the client waits, the events
// of a debug log, captured warning lines, a port nobody listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"
#include "parser/debug/debug.hpp"
#include "parser/net/http_client.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test_http {

namespace http = korvel_parser::http_client;
using namespace std::chrono_literals;

inline boost::asio::awaitable<void> no_wait() { co_return; }

// A client with these options; a failure to build one fails the test.
inline http::HttpClient make_client(const http::HttpOptions& options = http::HttpOptions::defaults()) {
  auto client = http::HttpClient::create(options);
  EXPECT_TRUE(client) << client.error().full();
  return *client;
}

// A client with the default options but this time-out.
inline http::HttpClient client_with_timeout(std::chrono::milliseconds timeout) {
  http::HttpOptions options = http::HttpOptions::defaults();
  options.timeout = timeout;
  return make_client(options);
}

// Every wait of the client is recorded and moves the clock on by its length, at once.
class FakeTime {
 public:
  void install(http::HttpOptions& options) const {
    auto state = state_;
    options.clock = [state] {
      std::lock_guard lock(state->mutex);
      return state->now;
    };
    options.sleep = [state](std::chrono::nanoseconds d) {
      {
        std::lock_guard lock(state->mutex);
        state->now += d;
        state->waits.push_back(d);
      }
      return no_wait();
    };
  }

  // The waits so far, in milliseconds (rounded to the nearest).
  std::vector<double> waits_ms() const {
    std::lock_guard lock(state_->mutex);
    std::vector<double> out;
    for (auto d : state_->waits) out.push_back(std::chrono::duration<double, std::milli>(d).count());
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::nanoseconds> waits;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using Event = std::pair<std::string, std::string>;  // type, payload

inline std::vector<Event> events(const korvel_parser::debug::DebugLog& log) {
  std::vector<Event> out;
  for (auto& e : log.snapshot()) out.emplace_back(e.event_type, e.payload);
  return out;
}

inline std::vector<std::string> events_of_type(const korvel_parser::debug::DebugLog& log, std::string_view type) {
  std::vector<std::string> out;
  for (auto& e : log.snapshot())
    if (e.event_type == type) out.push_back(e.payload);
  return out;
}

// Collects the messages of warning lines (target and text) while it lives.
class WarningLines {
 public:
  WarningLines() : sink_(std::make_shared<Sink>()) {
    korvel_core::log::install(*korvel_core::log::parse_filter("warn"), sink_);
  }
  ~WarningLines() { korvel_core::log::install(*korvel_core::log::parse_filter("off"), nullptr); }
  WarningLines(const WarningLines&) = delete;
  WarningLines& operator=(const WarningLines&) = delete;

  // "target: message" per line.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + ": " +
                      std::string(msg.payload.begin(), msg.payload.end()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// A loopback port with nothing listening on it: connections are refused at once.
inline std::uint16_t refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::string refused_url(std::string_view path = "/") {
  return "http://127.0.0.1:" + std::to_string(refused_port()) + std::string(path);
}

// For deadlines: "/quick" answers at once, "/hang" only after 10 s.
inline void serve_quick_and_hang(korvel_test::FixtureServer& server) {
  server.on("GET", "/quick", korvel_test::FixtureResponse::text("quick"));
  server.on("GET", "/hang", [](const korvel_test::FixtureRequest&) {
    auto r = korvel_test::FixtureResponse::text("late");
    r.delay = 10s;
    return r;
  });
}

}  // namespace korvel_test_http
