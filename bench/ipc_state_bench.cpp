// The control socket's "state" round trip on one loopback connection, request out to reply in,
// as the server's state route makes it (every 800 ms while the page plays). Aim: p99 under 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "player/native/core/event_loop.hpp"
#include "player/native/ipc/listener.hpp"
#include "tests/support/line_client.hpp"

// Fills in a player status, starts the listener on a free port and times one client's requests
// sent strictly one after another. A listener that fails to start or a missing reply ends the run
// with 1; a p99 over the aim only shows in the printed line.
int main() {
  using namespace korvel_player::native;
  auto shared = core::make_shared_state(0.8f);
  ipc::PlayerStatus status;
  status.running = true;
  status.title = "Серия 12";
  status.time_pos = 754.12;
  status.duration = 1440;
  status.codec = "h264";
  status.video_size = {1920, 1080};
  shared->status.set(status);
  auto loop = std::make_shared<core::EventLoop>();
  int port = korvel_test::free_port();
  auto started = ipc::start_ipc_listener(fmt::format("127.0.0.1:{}", port), shared, loop->proxy());
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().full().c_str());
    return 1;
  }
  korvel_test::LineClient client(port);
  constexpr int warmup = 1000, rounds = 20000;
  std::vector<double> micros;
  micros.reserve(rounds);
  for (int i = 0; i < warmup + rounds; ++i) {
    // The two clock reads enclose the request alone, so the reply check and the bookkeeping stay
    // out of the figure.
    auto t0 = std::chrono::steady_clock::now();
    auto reply = client.request(R"({"cmd":"state"})");
    auto t1 = std::chrono::steady_clock::now();
    if (!reply) {
      std::fprintf(stderr, "no reply\n");
      return 1;
    }
    // Rounds 0 to 999 must get a reply too but are not recorded, which leaves exactly 20000
    // samples.
    if (i >= warmup) micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  // Needs sorted, non-empty samples. The rank is cut down, not interpolated: 0.99 * 19999 =
  // 19799.01 reads index 19799.
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  fmt::print("state round trip over {} requests: median {:.1f} us, p99 {:.1f} us, max {:.1f} us (aim: p99 < 1000 us)\n",
             rounds, at(0.5), at(0.99), micros.back());
  return 0;
}
