// Peers on the local network against the real binary, inside a network namespace of its own where
// the machine has many public-looking addresses: how many connections one peer and all of them
// may hold, and how a refused request's unread body is treated.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/app/player_children.hpp"
#include "tests/app/process_support.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/server/media/stream_netns.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

using namespace std::chrono_literals;

std::string lan_address(int i) { return fmt::format("203.0.113.{}", 10 + i); }

// Sends a byte now and then until the server closes the connection or `bound` passes; true when
// the server closed it.
bool trickle_until_closed(RawClient& client, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (client.closed_by_peer(200ms)) return true;
    if (!client.try_send("b")) return true;
  }
  return false;
}

// Gives the namespace's loopback the peers lan_address(1) to lan_address(count), and this side
// `descriptors` (it needs more than the server is given). Why it cannot, or empty; a loopback
// that cannot be set up is a failure too.
std::string lan_peers(int count, rlim_t descriptors) {
  for (int i = 1; i <= count; ++i) {
    auto added = run_command({"ip", "addr", "add", lan_address(i) + "/32", "dev", "lo"});
    if (added.status != 0) {
      ADD_FAILURE() << "ip addr add: " << added.err;
      return "the namespace's loopback could not be set up";
    }
  }
  rlimit fds{};
  if (::getrlimit(RLIMIT_NOFILE, &fds) != 0 || fds.rlim_max < descriptors)
    return fmt::format("the hard descriptor limit is too low for this test: {}", fds.rlim_max);
  fds.rlim_cur = fds.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &fds) != 0) return "setrlimit failed";
  return {};
}

TEST(LimitsProcessNetns, LanPeersCannotLockThePageOutNorHoldRefusedConnections) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto unready = lan_peers(39, 2048);
  if (!unready.empty()) GTEST_SKIP() << unready;

  // The usual soft limit, made the hard one too so that the server cannot raise it.
  Korvel korvel({.args = {"-c", "ulimit -n 1024 && exec \"$0\"", build_dir() + "/korvel"},
                 .program = "/bin/sh",
                 .lock = false});  // the namespace's own port 10300
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  const std::string lan_host = fmt::format("Host: {}:{}\r\n", lan_address(0), korvel_port);

  {
    // One peer: 32 connections are served, the next ones closed at once.
    std::vector<std::unique_ptr<RawClient>> held;
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
      held.push_back(std::make_unique<RawClient>(korvel_port, lan_address(0), lan_address(0)));
      try {
        auto r = held.back()->exchange(request("GET", "/api/stream/999999", korvel_port, lan_host));
        if (r.status != 0) ++answered;
      } catch (const std::exception&) {
      }
    }
    EXPECT_EQ(answered, 32);
  }

  {
    // 1,100 idle connections from many peers: the page on the loopback is still answered.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 1100; ++i) {
      try {
        idle.push_back(std::make_unique<RawClient>(korvel_port, lan_address(1 + i % 39), lan_address(1 + i % 39)));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "connection " << i << ": " << e.what();
        break;
      }
    }
    auto health = korvel.get("/api/health");
    EXPECT_EQ(health.status, 200) << korvel.out();
    auto again = korvel.get("/api/health");
    EXPECT_EQ(again.status, 200);
  }

  {
    // A refused peer's body is not waited for: the connection ends after the answer.
    RawClient lan(korvel_port, stream::upstream_b, stream::upstream_b);
    lan.send(request("POST", "/api/settings", korvel_port,
                     fmt::format("Host: {}:{}\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n", stream::upstream_b,
                                 korvel_port)));
    auto refused = lan.read_response();
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("connection"), "close");
    EXPECT_TRUE(lan.closed_by_peer(20s));
  }

  {
    // On the loopback a refused request's small body is dropped to keep the connection, but only
    // for a few seconds in all, however slowly it comes.
    RawClient local(korvel_port);
    local.send(request("POST", "/api/settings/welcome", korvel_port,
                       "Origin: http://evil.example\r\nContent-Length: 1000\r\n"));
    EXPECT_EQ(local.read_response().status, 403);
    EXPECT_TRUE(trickle_until_closed(local, 40s));
  }

  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
}

TEST(LimitsProcessNetns, LanRelaysCannotUseUpTheDescriptors) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto unready = lan_peers(40, 4096);
  if (!unready.empty()) GTEST_SKIP() << unready;

  // The site's episode is an HLS stream whose segment trickles out a byte a second: every relay
  // of it holds its upstream socket for as long as the test runs.
  FixtureServer site(stream::upstream_b);
  const std::string master = site.base_url() + "/hls/master.m3u8";
  site.on("GET", "/api/v1/anime/releases/77",
          FixtureResponse::json(fmt::format(R"({{"id":77,"episodes":[{{"ordinal":1,"hls_720":"{}"}}]}})", master)));
  site.on("GET", "/hls/master.m3u8",
          FixtureResponse::text("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg.ts\n#EXT-X-ENDLIST\n",
                                "application/vnd.apple.mpegurl"));
  FixtureResponse trickle = FixtureResponse::text(std::string(4096, 'x'), "video/mp2t");
  trickle.piece_size = 1;
  trickle.piece_delay = 1000ms;
  site.on("GET", "/hls/seg.ts", trickle);
  std::string home = make_temp_dir("korvel-relays-");
  std::filesystem::create_directories(home + "/korvel");
  std::ofstream(home + "/korvel/config.toml") << "extractor = \"anilibria\"\n";
  std::ofstream(home + "/korvel/endpoints.toml") << fmt::format("anilibria = \"{}\"\n", site.base_url());

  Korvel korvel({.args = {"-c", "ulimit -n 1024 && exec \"$0\"", build_dir() + "/korvel"},
                 .config_home = home,
                 .program = "/bin/sh",
                 .lock = false});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  auto sources = korvel.get("/api/episode/77:1/sources");
  ASSERT_EQ(sources.status, 200) << sources.body;
  auto id = korvel_core::json::parse(sources.body)->find("sources")->as_array()->front().find("videos")->as_array()->front().find("id")->as_u64();
  ASSERT_TRUE(id);
  auto playlist = korvel.get(fmt::format("/api/stream/{}", *id));
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  auto at = playlist.body.find("/api/stream/");
  ASSERT_NE(at, std::string::npos) << playlist.body;
  const std::string segment = playlist.body.substr(at, playlist.body.find('\n', at) - at);

  // Forty peers start thirteen relays each and read none of them.
  std::vector<std::unique_ptr<RawClient>> relays;
  for (int i = 1; i <= 40; ++i) {
    for (int n = 0; n < 13; ++n) {
      try {
        relays.push_back(std::make_unique<RawClient>(korvel_port, lan_address(0), lan_address(i)));
        relays.back()->send(request("GET", segment, korvel_port, fmt::format("Host: {}:{}\r\n", lan_address(0), korvel_port)));
      } catch (const std::exception&) {
        relays.pop_back();
      }
    }
  }
  std::map<std::string, int> relayed;  // by peer: relays answered 200
  int busy = 0;
  for (std::size_t n = 0; n < relays.size(); ++n) {
    try {
      auto head = relays[n]->read_response(true);
      if (head.status == 200) ++relayed[lan_address(1 + static_cast<int>(n) / 13)];
      if (head.status == 503) ++busy;
    } catch (const std::exception&) {
    }
  }
  int total = 0;
  for (const auto& [peer, count] : relayed) {
    EXPECT_LE(count, 8) << peer << " holds more relays than a peer may";
    total += count;
  }
  EXPECT_GT(total, 100);
  EXPECT_GT(busy, 0) << "no relay was refused";
  // The page on the loopback is still served, its database and files included.
  for (const char* path : {"/api/health", "/api/library", "/"}) {
    auto answer = korvel.get(path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
  }
  EXPECT_LT(count_entries(fmt::format("/proc/{}/fd", korvel.pid())), 1000u);
  relays.clear();
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
}

}  // namespace
}  // namespace korvel_test
