// Peers on the local network against the real binary, inside a network namespace of its own where
// the machine has many public-looking addresses: how many connections one peer and all of them
// may hold, and how a refused request's unread body is treated.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "tests/app/process_support.hpp"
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

TEST(LimitsProcessNetns, LanPeersCannotLockThePageOutNorHoldRefusedConnections) {
  KORVEL_IN_NETWORK_NAMESPACE();
  for (int i = 1; i < 40; ++i) {
    auto added = run_command({"ip", "addr", "add", lan_address(i) + "/32", "dev", "lo"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  // This side needs more descriptors than the server is given.
  rlimit fds{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
  if (fds.rlim_max < 2048) GTEST_SKIP() << "the hard descriptor limit is too low for this test: " << fds.rlim_max;
  fds.rlim_cur = fds.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fds), 0);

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

}  // namespace
}  // namespace korvel_test
