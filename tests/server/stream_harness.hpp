// What the stream and image proxy tests share: the real route table over a real state, served
// on a loopback listener, and a way to run a test inside a network namespace of its own, where
// fixture upstreams can have public-looking addresses (the proxies refuse loopback ones).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "parser/cache.hpp"
#include "parser/debug.hpp"
#include "parser/extractor.hpp"
#include "parser/site_records.hpp"
#include "server/routes/table.hpp"
#include "server/state.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/process.hpp"

namespace korvel_test::stream {

// The addresses the namespace gives its loopback; all three are documentation ranges, which the
// proxies treat as public.
inline constexpr const char* upstream_a = "203.0.113.10";
inline constexpr const char* upstream_b = "198.51.100.20";
inline constexpr const char* upstream_c = "192.0.2.30";

struct NamespaceRun {
  bool inside = false;       // this process is the namespaced run: go on with the test
  bool unavailable = false;  // namespaces are not allowed here
  bool passed = false;
  std::string output;
};

// Inside the namespace (first call): brings the loopback up with the three addresses. Outside:
// runs the current test again under `unshare -rn` and reports how that went.
inline NamespaceRun rerun_in_namespace() {
  NamespaceRun run;
  if (std::getenv("KORVEL_TEST_IN_NETNS")) {
    static const bool ready = [] {
      bool ok = run_command({"ip", "link", "set", "lo", "up"}).status == 0;
      for (const char* address : {upstream_a, upstream_b, upstream_c})
        ok = ok && run_command({"ip", "addr", "add", std::string(address) + "/32", "dev", "lo"}).status == 0;
      return ok;
    }();
    EXPECT_TRUE(ready) << "the namespace's loopback could not be set up";
    run.inside = true;
    return run;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  ChildProcess child({{"/usr/bin/unshare", "-rn", self, filter}, {{"KORVEL_TEST_IN_NETNS", "1"}, {"NO_PROXY", "*"}}, {}});
  auto status = child.wait(std::chrono::seconds(180));
  run.output = child.out() + child.err();
  if (!status) {
    run.output = "the namespaced run did not end\n" + run.output;
    return run;
  }
  if (*status != 0 && child.err().find("unshare") != std::string::npos) {
    run.unavailable = true;
    return run;
  }
  run.passed = *status == 0 && child.out().find("[  PASSED  ] 1 test.") != std::string::npos;
  return run;
}

// At the top of a test that needs public-looking upstreams: the test body runs in a namespaced
// copy of this process; here only its outcome is checked.
#define KORVEL_IN_NETWORK_NAMESPACE()                                                              \
  do {                                                                                             \
    auto korvel_netns = ::korvel_test::stream::rerun_in_namespace();                               \
    if (korvel_netns.inside) break;                                                                \
    if (korvel_netns.unavailable)                                                                  \
      GTEST_SKIP() << "network namespaces are not allowed here (unshare -rn failed): "             \
                   << korvel_netns.output;                                                         \
    EXPECT_TRUE(korvel_netns.passed) << korvel_netns.output;                                       \
    return;                                                                                        \
  } while (0)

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
