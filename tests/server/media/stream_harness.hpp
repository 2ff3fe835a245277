// What the stream and image proxy tests share: the real route table over a real state, served
// on a loopback listener.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "parser/cache/cache.hpp"
#include "parser/debug/debug.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/server/media/stream_netns.hpp"

namespace korvel_test::stream {

// The route table with its layers over a fresh state, on a loopback listener. Requests carry
// the server's own Host (127.0.0.1:10300), which the access rules ask of non-stream routes.
class ProxyServer {
 public:
  explicit ProxyServer(const std::string& address = "127.0.0.1:0")
      : state_(make_state()), server_(korvel_server::routes::build_router(state_, blocking_), {}, address) {}

  std::uint16_t port() const { return server_.port(); }
  const std::shared_ptr<korvel_server::state::AppState>& state() const { return state_; }

  std::uint32_t add(korvel_parser::Video video) {
    std::uint32_t id = state_->next_video_id.fetch_add(1);
    EXPECT_TRUE(state_->register_video(id, std::move(video)));
    return id;
  }

  RawResponse get(const std::string& target, const std::string& extra = {}) {
    RawClient client(port());
    return client.exchange(request("GET", target, port(), "Host: 127.0.0.1:10300\r\n" + extra));
  }

  std::vector<std::string> events(std::string_view type) const {
    std::vector<std::string> payloads;
    for (const auto& e : state_->debug.snapshot())
      if (e.event_type == type) payloads.push_back(e.payload);
    return payloads;
  }

 private:
  static std::shared_ptr<korvel_server::state::AppState> make_state() {
    auto cache = std::make_shared<korvel_parser::cache::Cache>(std::chrono::seconds(300), 1024);
    auto state = korvel_server::state::AppState::build({}, std::move(cache), {}, korvel_parser::debug::DebugLog());
    if (!state) throw std::runtime_error(state.error().full());
    return *state;
  }

  std::shared_ptr<korvel_server::state::AppState> state_;
  boost::asio::thread_pool blocking_{1};
  TestServer server_;
};

inline korvel_parser::Video video_at(std::string url, korvel_parser::StreamKind type = korvel_parser::StreamKind::Hls) {
  korvel_parser::Video video;
  video.url = std::move(url);
  video.type = type;
  video.quality = 720;
  return video;
}

// "u" encoded for a query.
inline std::string part_target(std::uint32_t id, std::string_view address) {
  std::string out = fmt::format("/api/stream/{}/p?u=", id);
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : address) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace korvel_test::stream
