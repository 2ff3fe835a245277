// The real `korvel --player` started the way the server starts it (korvel_platform's spawn, from a
// thread that blocks the stop signals, as the server's threads do): it can be stopped by a signal,
// and it ends when the process that started it has gone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/child_process.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/player/native/app/player_process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& clip() {
  static const fs::path path = [] {
    fs::path file = fs::path(korvel_test::make_temp_dir("korvel-spawn-clip-")) / "clip.mp4";
    auto made = korvel_test::media::make_clip(file, "testsrc=size=64x48:rate=24", 30);
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

// The environment and the spawn options of a player on the shared Xvfb, with its sound device.
struct PlayerSpawn {
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  korvel_test::ScopedEnv display{"DISPLAY", korvel_test::gpu::Xvfb::shared().display()};
  korvel_test::ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
  korvel_test::ScopedEnv temp{"TMPDIR", tmp.string()};
  korvel_test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};

  korvel_platform::SpawnOptions options() const {
    auto args = korvel_test::player::player_options(tmp, port, clip()).args;
    korvel_platform::SpawnOptions o;
    o.program = args.front();
    o.args.assign(args.begin() + 1, args.end());
    o.end_with_parent = true;
    return o;
  }
};

// The stop signals blocked in the calling thread (as in every thread of the server) and SIGHUP
// ignored, until the end of the scope.
struct ServerLikeSignals {
  sigset_t old_mask;
  struct sigaction old_hup {};
  ServerLikeSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, &old_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old_hup);
  }
  ~ServerLikeSignals() {
    sigaction(SIGHUP, &old_hup, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
};

// A hexadecimal signal set of /proc/{pid}/status ("SigBlk", "SigIgn").
unsigned long long signal_set(pid_t pid, const std::string& name) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << name << " for " << pid;
  return ~0ull;
}

// Gone or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto paren = stat.rfind(')');
  return stat.empty() || paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ended(pid);
}

TEST(PlayerSpawn, StartsWithNoSignalBlockedOrIgnoredAndStopsOnSigterm) {
  ASSERT_TRUE(korvel_test::gpu::Xvfb::shared().ok());
  PlayerSpawn p;
  std::optional<korvel_platform::ChildProcess> child;
  {
    ServerLikeSignals server;
    auto spawned = korvel_platform::ChildProcess::spawn(p.options());
    ASSERT_TRUE(spawned) << spawned.error().full();
    child = std::move(*spawned);
  }
  pid_t pid = *child->pid();
  ASSERT_TRUE(korvel_test::wait_for_port(p.port, 20s));
  EXPECT_EQ(signal_set(pid, "SigBlk"), 0u);
  EXPECT_EQ(signal_set(pid, "SigIgn") & (1ull << (SIGHUP - 1)), 0u);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::optional<int> code;
  for (int i = 0; i < 400 && !code; ++i) {
    auto polled = child->try_wait();
    if (polled) code = *polled;
    if (!code) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(code) << "SIGTERM did not end the player";
}

TEST(PlayerSpawn, EndsWhenTheProcessThatStartedItEnds) {
  ASSERT_TRUE(korvel_test::gpu::Xvfb::shared().ok());
  PlayerSpawn p;
  auto options = p.options();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // The stand-in for the server: starts the player, waits until it listens, then dies without
    // stopping it (as a crashed or killed server does).
    ServerLikeSignals signals;
    auto spawned = korvel_platform::ChildProcess::spawn(options);
    pid_t pid = spawned ? *spawned->pid() : -1;
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    korvel_test::wait_for_port(p.port, 20s);
    std::_Exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t player = -1;
  ASSERT_EQ(::read(pipe_fds[0], &player, sizeof player), static_cast<ssize_t>(sizeof player));
  ::close(pipe_fds[0]);
  ASSERT_GT(player, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_TRUE(ends_within(player, 20s)) << "the player outlived its server";
  if (!ended(player)) ::kill(player, SIGKILL);
}

}  // namespace
