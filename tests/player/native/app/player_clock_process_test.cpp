// The real `korvel --player` on a private Xvfb, with sound through SDL's dummy device (or, for the
// wall clock, no device at all): the clock stands where a cut file or a host that stopped leaves
// the picture, and at the end of a clip it never runs past the duration, in the status or in the
// position file the server hands back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/player/native/app/player_process.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
namespace player = korvel_test::player;

// An 8 s test picture at 24 fps with a tone of `tone_seconds`, its index at the front so that the
// first half of the file plays on its own.
fs::path make_clip(const fs::path& dir, double tone_seconds) {
  fs::path file = dir / fmt::format("clip-{}.mp4", tone_seconds);
  auto made = korvel_test::media::ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=24", "-f", "lavfi", "-i",
       fmt::format("sine=frequency=440:sample_rate=48000:duration={}", tone_seconds), "-t", "8", "-c:v", "libx264",
       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", file.string()});
  EXPECT_EQ(made.status, 0) << made.err;
  return file;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The play position once two readings a second apart agree (the last one read after about 30 s).
double standing_position(int port) {
  double last = -2;
  for (int i = 0; i < 30; ++i) {
    double now = player::number_field(player::state(port), "time_pos");
    if (now == last) return now;
    last = now;
    std::this_thread::sleep_for(1s);
  }
  return last;
}

// The position the player wrote at its exit: the first number of "{position} {duration}".
double exit_position(const fs::path& tmp, const ChildProcess& process) {
  std::string text = read_file(player::position_file(tmp, process.pid()));
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    ADD_FAILURE() << "position file: `" << text << "`";
    return -1;
  }
}

// A host that serves the file's first `cut` bytes (answering ranges below it) and then stops, as
// the server's proxy does when its upstream has gone: the connection closes early and every
// request for what lies beyond is answered 502.
void serve_until(korvel_test::FixtureServer& server, std::string bytes, std::size_t cut) {
  server.on("GET", "/clip.mp4", [bytes = std::move(bytes), cut](const korvel_test::FixtureRequest& req) {
    std::size_t from = 0;
    if (auto range = req.header("Range"); range && range->starts_with("bytes="))
      from = std::stoull(range->substr(6));
    korvel_test::FixtureResponse res;
    if (from >= cut) return korvel_test::FixtureResponse::with_status(502, "upstream gone");
    res.raw = fmt::format(
                  "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
                  "Content-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n\r\n",
                  from, bytes.size() - 1, bytes.size(), bytes.size() - from) +
              bytes.substr(from, cut - from);
    return res;
  });
}

struct StallCase {
  const char* name;
  bool over_http;          // a host that stops, else a file cut in half
  const char* audio;       // SDL's driver: "dummy" plays the sound, another leaves the wall clock
};

class PlayerStall : public testing::TestWithParam<StallCase> {};

// Half of an 8 s clip arrives: the picture stops near 4 s and the clock stands there (it ran on
// to the end before), paused or not, and the position handed back at the exit is that one.
TEST_P(PlayerStall, TheClockStandsWhereTheInputStopped) {
  const auto& c = GetParam();
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  std::string whole = read_file(make_clip(tmp, 8));
  ASSERT_GT(whole.size(), 1000u);
  const std::size_t cut = whole.size() / 2;
  korvel_test::FixtureServer server;
  std::string url;
  if (c.over_http) {
    serve_until(server, whole, cut);
    url = server.base_url() + "/clip.mp4";
  } else {
    std::ofstream(tmp / "cut.mp4", std::ios::binary) << whole.substr(0, cut);
    url = (tmp / "cut.mp4").string();
  }
  int port = korvel_test::free_port();
  auto options = player::player_options(tmp, port, url);
  options.env["DISPLAY"] = xvfb.display();
  options.env["SDL_AUDIODRIVER"] = c.audio;
  ChildProcess process(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << process.err();
  std::string state = player::state_past(port, 2.5);
  ASSERT_GT(player::number_field(state, "time_pos"), 2.5) << state << process.err();

  double stood = standing_position(port);
  EXPECT_GT(stood, 2.5);
  EXPECT_LT(stood, 5.5) << "the clock ran on past the input's end";
  // Once the input has given up on its read errors the clock may still go through the last
  // frames it delivered, and then it stands again.
  std::this_thread::sleep_for(3s);
  double later = standing_position(port);
  EXPECT_LT(later, stood + 0.5) << "the clock ran on past the input's end";
  state = player::state(port);
  EXPECT_NE(state.find(R"("duration":8.0)"), std::string::npos) << state;
  player::quit(port, process);
  EXPECT_NEAR(exit_position(tmp, process), later, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlayerStall,
                         testing::Values(StallCase{"cut_file_with_sound", false, "dummy"},
                                         StallCase{"host_stops_with_sound", true, "dummy"},
                                         StallCase{"cut_file_by_the_wall_clock", false, "no-such-driver"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tone ends at 5 s, the picture at 8 s: the clock goes on without the sound to the end, the
// end is reported, and then it stands at the duration; the exit hands back no more than that.
TEST(PlayerEnd, TheClockStopsAtTheDurationAfterTheLastFrame) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  auto options = player::player_options(tmp, port, make_clip(tmp, 5));
  options.env["DISPLAY"] = xvfb.display();
  ChildProcess process(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << process.err();
  std::string state =
      player::state_until(port, [](const std::string& s) { return s.find(R"("eof":true)") != std::string::npos; }, 3000);
  ASSERT_NE(state.find(R"("eof":true)"), std::string::npos) << state;
  double duration = player::number_field(state, "duration");
  EXPECT_NEAR(duration, 8.0, 0.1);
  // A running clock would be more than a second past the end by now.
  std::this_thread::sleep_for(1500ms);
  state = player::state(port);
  EXPECT_LE(player::number_field(state, "time_pos"), duration) << state;
  EXPECT_NE(state.find(R"("paused":false)"), std::string::npos) << state;
  player::quit(port, process);
  double at_exit = exit_position(tmp, process);
  EXPECT_LE(at_exit, duration);
  EXPECT_GE(at_exit, duration - 0.3);
}

}  // namespace
