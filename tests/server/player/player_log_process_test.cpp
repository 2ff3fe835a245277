// The error the server reads back from a failed player: the real `korvel --player`, started as the
// server starts it with its error output in the log file, writes the GPU library's adapter
// warnings and a warning of its own, then dies; the log's tail holds only its own line, plain.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/child_process.hpp"
#include "server/player/bridge.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/line_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlayerLogTail, AFailedPlayersErrorIsItsOwnLinesWithoutColourOrAdapterWarnings) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  fs::path clip = tmp / "clip.mp4";
  auto made = korvel_test::run_command({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=24", "-t", "20", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  korvel_test::FixtureServer server;
  server.on("GET", "/subs.vtt", korvel_test::FixtureResponse::with_status(404, "none"));
  std::string sub_url = server.base_url() + "/subs.vtt";

  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all);
  korvel_test::ScopedEnv display("DISPLAY", xvfb.display());
  korvel_test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  korvel_test::ScopedEnv temp("TMPDIR", tmp.string());
  korvel_test::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  korvel_test::ScopedEnv runtime("XDG_RUNTIME_DIR", (tmp / "run").string());
  korvel_test::ScopedEnv colour("NO_COLOR", std::nullopt);
  korvel_test::ScopedEnv term("TERM", "xterm-256color");

  fs::path log = tmp / "player.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int port = korvel_test::free_port();
  korvel_platform::SpawnOptions options;
  options.program = korvel_test::build_dir() + "/korvel";
  options.args = {"--player", "--url", clip.string(), "--ipc", fmt::format("127.0.0.1:{}", port), "--profile", "off",
                  "--sub-url", sub_url};
  options.stderr_fd = fd;
  auto child = korvel_platform::ChildProcess::spawn(options);
  ::close(fd);
  ASSERT_TRUE(child) << child.error().full();

  // Once it has refreshed its status its window and GPU exist, and the subtitle fetch has failed.
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s));
  auto text = [&] {
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (int i = 0; i < 500; ++i) {
    std::string state = korvel_test::LineClient(port).request(R"({"cmd":"state"})").value_or("");
    if (state.find(R"("running":true)") != std::string::npos && text().find("subtitles:") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(child->kill());
  while (child->try_wait() && !child->exit_code()) std::this_thread::sleep_for(10ms);

  std::string tail = korvel_server::native::log_tail(log);
  EXPECT_TRUE(tail.ends_with("subtitles: HTTP 404 для " + sub_url)) << tail << "\nlog:\n" << text();
  EXPECT_EQ(tail.find('\x1b'), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Warning: "), std::string::npos) << tail;
  EXPECT_EQ(tail.find(" | "), std::string::npos) << tail;
}

}  // namespace
