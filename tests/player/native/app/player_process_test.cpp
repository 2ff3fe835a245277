// The real `korvel --player` on a clip made by ffmpeg, with no window: its control socket, its
// status, its exit and position file, and the start failures with their exact lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "tests/player/rife/models.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/line_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shader_pack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
using korvel_test::LineClient;

std::string korvel() { return korvel_test::build_dir() + "/korvel"; }

// A two-second 160x120 H.264 clip with a tone, made once for the whole suite.
const fs::path& clip() {
  // The lambda runs on the first call only, so ffmpeg starts once and later callers get the stored
  // path. If the clip cannot be made, the failure is recorded in the test that happened to call
  // first.
  static const fs::path path = [] {
    fs::path dir = korvel_test::make_temp_dir("korvel-player-clip-");
    fs::path file = dir / "clip.mp4";
    // Both lavfi sources are endless, so "-t 2" is what sets the length. The tests below depend on
    // these values: 160x120 comes back as "video_size", and the two seconds as "duration":2.0 and
    // as the second number of the position file.
    auto made = korvel_test::media::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                                            "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                            file.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

// A running player with its own folder and port. The members initialise in the order they are
// declared, and the process needs the other two, so tmp and port have to stay above it.
struct Player {
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  ChildProcess process;

  explicit Player(std::vector<std::string> extra = {})
      : process(options(tmp, port, std::move(extra))) {}

  // Static, so that it can run before the object is complete and so that a test can take the
  // options, add to the environment and start the process itself, as the frame generation test
  // does.
  static ChildProcess::Options options(const fs::path& tmp, int port, std::vector<std::string> extra) {
    ChildProcess::Options o;
    o.args = {korvel(), "--player", "--url", clip().string(), "--ipc", fmt::format("127.0.0.1:{}", port)};
    // The extra arguments come after the common ones, so a test only adds flags and cannot drop
    // the URL or the control address.
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env["TMPDIR"] = tmp.string();
    o.env["XDG_RUNTIME_DIR"] = tmp.string();
    o.env["SDL_AUDIODRIVER"] = "dummy";
    // The window goes on a private Xvfb; the configuration folder holds the synthetic pack.
    o.env["DISPLAY"] = korvel_test::gpu::Xvfb::shared().display();
    o.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    // The options are complete before the process is constructed, so the pack is already on disk
    // when the player starts. Its place has to match XDG_CONFIG_HOME set just above, and the
    // "quality" test counts its 17 passes.
    korvel_test::shader_pack::write_pack(tmp / "config" / "korvel" / "shaders");
    return o;
  }
  // The folder follows from XDG_RUNTIME_DIR, which options() points at tmp. The name carries the
  // process id, so it is known only after the start.
  fs::path position_file() const { return tmp / "korvel" / fmt::format("korvel-player-{}.pos", process.pid()); }
};

// The state once the loop has refreshed it (before that it is not running yet, its texts empty).
std::string refreshed_state(int port) {
  // Polls for about two seconds plus the time of the requests, and returns an empty string when no
  // refresh was seen. A filled codec marks the refresh.
  for (int i = 0; i < 200; ++i) {
    LineClient client(port);
    auto reply = client.request(R"({"cmd":"state"})");
    bool refreshed = reply && reply->find(R"("codec":"h264")") != std::string::npos;
    // Checked on every reply, not only the last: "running":true has to appear exactly when the
    // codec does. A request without a reply counts as false on both sides and is simply tried
    // again.
    EXPECT_EQ(reply.value_or("").find(R"("running":true)") != std::string::npos, refreshed) << reply.value_or("");
    if (refreshed) return *reply;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(PlayerProcess, AnswersTheControlProtocolAndQuitsWithItsPosition) {
  // The volume is not a power of two on purpose of the expected text below: 0.8 held as a float
  // and printed as a double reads 0.800000011920929, while the later 0.25 is exact and prints
  // unchanged.
  Player p({"--title", "Серия 1", "--volume", "0.8", "--profile", "quality", "--start", "0.5"});
  ASSERT_TRUE(korvel_test::wait_for_port(p.port, 10s)) << p.process.err();
  // The clock runs from the start (the dummy device plays the sound), the adapter's name depends on
  // the machine and the output size on whether a frame has been shown yet: all three are checked apart.
  std::string state = refreshed_state(p.port);
  state = std::regex_replace(state, std::regex(R"("time_pos":[0-9.]+)"), R"("time_pos":T)");
  // The pattern wants at least one character, so an empty adapter name is left as it is and fails
  // the comparison.
  state = std::regex_replace(state, std::regex(R"("gpu":"[^"]+")"), R"("gpu":"GPU")");
  // Only two sizes are masked: 0,0 before the first frame and 320,240, twice the clip in each
  // direction. Another size stays in the text and fails the comparison.
  state = std::regex_replace(state, std::regex(R"("output_size":\[(0,0|320,240)\])"), R"("output_size":S)");
  // Building the window and the 17-pass chain can take long enough on a loaded machine for the
  // demuxer to read this short clip to its end before the first refresh.
  state = std::regex_replace(state, std::regex(R"("eof":(true|false))"), R"("eof":E)");
  // The whole reply is compared as text, keys in alphabetical order, so a field that is added,
  // renamed or retyped in the status has to be changed here too.
  EXPECT_EQ(state,
            R"({"codec":"h264","duration":2.0,"eof":E,"episode_action":null,"error":null,"fg_engine":"rife",)"
            R"("fps":0.0,"framegen":false,"fullscreen":false,"gpu":"GPU","muted":false,"ok":true,)"
            R"("output_size":S,"passes":17,"paused":false,"pip":false,"profile":"quality","running":true,)"
            R"("time_pos":T,"title":"Серия 1","video_size":[160,120],"volume":0.800000011920929})");

  struct Step {
    std::string line;
    std::string reply;
  };
  // The order matters. The pause comes before the seek, so the position stays at 1.25 until the
  // quit. The three bad lines stand between good ones, which shows that an unknown command, JSON
  // that is not an object, or broken JSON gets an error reply and leaves the connection usable.
  // The volume is last because the loop below waits for it.
  const std::vector<Step> steps = {
      {R"({"cmd":"pause"})", R"({"ok":true})"},
      {R"({"cmd":"mute","value":1})", R"({"ok":true})"},
      {R"({"cmd":"fullscreen"})", R"({"ok":true})"},
      {R"({"cmd":"profile","profile":"off"})", R"({"ok":true})"},
      {R"({"cmd":"seek"})", R"({"error":"unknown command","ok":false})"},
      {R"({"cmd":"seek_to","value":1.25})", R"({"ok":true})"},
      {R"(["state"])", R"({"error":"unknown command","ok":false})"},
      {"{", R"({"error":"EOF while parsing an object at line 1 column 1","ok":false})"},
      {R"({"cmd":"volume","value":0.25})", R"({"ok":true})"},
  };
  {
    LineClient client(p.port);  // every step on one connection, in order
    for (const auto& s : steps) EXPECT_EQ(client.request(s.line), s.reply) << s.line;
  }
  // The commands have run once a later refresh shows them.
  std::string after;
  // The replies above only say that the commands were accepted. The volume was sent last, so once
  // the status shows 0.25 the earlier commands are expected to show as well.
  for (int i = 0; i < 200; ++i) {
    LineClient client(p.port);
    after = client.request(R"({"cmd":"state"})").value_or("");
    if (after.find(R"("volume":0.25)") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  for (const char* field : {R"("paused":true)", R"("muted":true)", R"("fullscreen":true)", R"("profile":"off")",
                            R"("time_pos":1.25)", R"("volume":0.25)"})
    EXPECT_NE(after.find(field), std::string::npos) << field << " in " << after;

  {
    LineClient client(p.port);
    EXPECT_EQ(client.request(R"({"cmd":"quit"})"), R"({"ok":true})");
  }
  // The exit comes before the read, so the file holds the final position and not one written
  // during playback.
  EXPECT_EQ(p.process.wait(10s), 0) << p.process.err();
  std::ifstream in(p.position_file());
  std::string position((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(std::regex_match(position, std::regex(R"(^[0-9]+\.[0-9]{3} [0-9]+\.[0-9]{3}$)"))) << position;
  // Position, then duration, each with three decimals: 1.250 is the seek made while paused, 2.000
  // the length of the clip.
  EXPECT_EQ(position, "1.250 2.000");
}

// Frame generation at start: on while its worker has a model, off with the reason otherwise; the
// "framegen" command switches it without ending playback.
TEST(PlayerProcess, FrameGenerationReportsWhetherItsWorkerRuns) {
  fs::path data = korvel_test::make_temp_dir();
  fs::create_directories(data / "korvel" / "models");
  struct Case {
    bool model;
    // The value the status has to report. The command line asks for "on" in both cases, so only
    // the presence of the model makes the difference.
    bool framegen;
  };
  for (auto [model, framegen] : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(model);
    fs::path file = data / "korvel" / "models" / "rife-blend.onnx";
    // Both cases share the data folder, so the copy left by the first has to go before the second
    // runs. Removing a file that is not there is no error.
    fs::remove(file);
    if (model) fs::copy_file(korvel_test::models::model("blend"), file);
    fs::path tmp = korvel_test::make_temp_dir();
    int port = korvel_test::free_port();
    ChildProcess::Options o = Player::options(tmp, port, {"--framegen", "on"});
    o.env["XDG_DATA_HOME"] = data.string();
    ChildProcess process(o);
    ASSERT_TRUE(korvel_test::wait_for_port(port, 10s)) << process.err();
    std::string want = fmt::format(R"("framegen":{})", framegen);
    std::string state;
    for (int i = 0; i < 300 && state.find(want) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      LineClient client(port);
      state = client.request(R"({"cmd":"state"})").value_or("");
      // A status from before the first refresh could already say "framegen":false and satisfy the
      // case without a model, so it is thrown away and the loop goes on.
      if (state.find(R"("codec":"")") != std::string::npos) state.clear();  // not refreshed yet
    }
    EXPECT_NE(state.find(want), std::string::npos) << state;
    LineClient client(port);
    // Both forms of the command are accepted with or without a running worker. The clean exit
    // after the quit shows that neither ended the player.
    EXPECT_EQ(client.request(R"({"cmd":"framegen","enabled":false})"), R"({"ok":true})");
    EXPECT_EQ(client.request(R"({"cmd":"framegen","mult":3})"), R"({"ok":true})");
    EXPECT_EQ(client.request(R"({"cmd":"quit"})"), R"({"ok":true})");
    EXPECT_EQ(process.wait(10s), 0) << process.err();
  }
}

// Returns -1 when the field is missing, which is below any position waited for, so the polling
// loops carry on.
double time_pos_of(const std::string& state) {
  std::smatch m;
  if (!std::regex_search(state, m, std::regex(R"("time_pos":([0-9.]+))"))) return -1;
  return std::stod(m[1]);
}

struct ClockCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* audio_driver;  // "dummy" plays the sound; a driver that fails leaves the wall clock
};

class PlayerClock : public testing::TestWithParam<ClockCase> {};

TEST_P(PlayerClock, TimePosAdvancesWhilePlayingAndHoldsWhilePaused) {
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  // A clip of its own, six seconds long: the test plays past 1.5 s before it pauses, which leaves
  // too little of the shared two-second clip on a slow machine.
  fs::path dir = korvel_test::make_temp_dir("korvel-player-long-");
  auto made = korvel_test::media::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                          (dir / "clip.mp4").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  ChildProcess::Options o;
  o.args = {korvel(), "--player", "--url", (dir / "clip.mp4").string(), "--ipc", fmt::format("127.0.0.1:{}", port)};
  o.env["TMPDIR"] = tmp.string();
  o.env["XDG_RUNTIME_DIR"] = tmp.string();
  o.env["SDL_AUDIODRIVER"] = GetParam().audio_driver;
  o.env["DISPLAY"] = korvel_test::gpu::Xvfb::shared().display();  // the window's private Xvfb
  ChildProcess process(o);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 10s)) << process.err();
  ASSERT_FALSE(refreshed_state(port).empty());

  auto state = [&] { return LineClient(port).request(R"({"cmd":"state"})").value_or(""); };
  // Returns the last position read even when the limit of 500 polls runs out, so the caller has to
  // compare the result itself.
  auto wait_for = [&](double at_least) {
    double t = -1;
    for (int i = 0; i < 500 && t < at_least; ++i) {
      t = time_pos_of(state());
      std::this_thread::sleep_for(10ms);
    }
    return t;
  };
  double first = wait_for(0.5);
  EXPECT_GE(first, 0.5);
  // The target is relative to the position really read: if the first wait ended at 0.53, this one
  // needs 1.53.
  double later = wait_for(first + 1.0);
  EXPECT_GE(later, first + 1.0) << "the clock does not run";
  std::string s = state();
  for (const char* field : {R"("codec":"h264")", R"("video_size":[160,120])", R"("duration":6.0)"})
    EXPECT_NE(s.find(field), std::string::npos) << field << " in " << s;

  EXPECT_EQ(LineClient(port).request(R"({"cmd":"pause"})"), R"({"ok":true})");
  // The state is refreshed by the player's loop, which a loaded machine can hold up: it is
  // read once it says paused and has been refreshed since (two readings apart agree).
  double paused = -1;
  // Readings of 1.60, 1.62 and 1.62 end the loop at the third. The start value of -1 keeps a first
  // real reading from matching, and statuses not yet paused are skipped. It gives up after about
  // 15 seconds.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(300ms);
    std::string now = state();
    if (now.find(R"("paused":true)") == std::string::npos) continue;
    if (time_pos_of(now) == paused) break;
    paused = time_pos_of(now);
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_DOUBLE_EQ(time_pos_of(state()), paused) << "the clock moves while paused";
  EXPECT_EQ(LineClient(port).request(R"({"cmd":"quit"})"), R"({"ok":true})");
  EXPECT_EQ(process.wait(10s), 0) << process.err();
  fs::remove_all(dir);
  fs::remove_all(tmp);
}

// Runs the same test on both clocks. SDL cannot open a driver of an unknown name, so the second
// case plays without a sound device.
INSTANTIATE_TEST_SUITE_P(Clocks, PlayerClock,
                         testing::Values(ClockCase{"audio", "dummy"}, ClockCase{"wall", "no-such-driver"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerProcess, FetchesTheSubtitleTrackOnceAndReportsItsFailure) {
  // Declared before the player, so it is destroyed after it and can answer for as long as the
  // player runs.
  korvel_test::FixtureServer server;
  server.on("GET", "/subs.vtt", korvel_test::FixtureResponse::with_status(404, "none"));
  std::string url = server.base_url() + "/subs.vtt";
  Player p({"--sub-url", url});
  ASSERT_TRUE(korvel_test::wait_for_port(p.port, 10s)) << p.process.err();
  for (int i = 0; i < 200 && p.process.err().find("subtitles:") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(p.process.err().find("subtitles: HTTP 404 для " + url), std::string::npos) << p.process.err();
  // Counted after the failure line has appeared, so a second request made before that line would
  // show here.
  EXPECT_EQ(server.count("/subs.vtt"), 1u);
  EXPECT_EQ(LineClient(p.port).request(R"({"cmd":"quit"})"), R"({"ok":true})");
  // Exit code 0 shows that a missing subtitle track does not make the playback fail.
  EXPECT_EQ(p.process.wait(10s), 0) << p.process.err();
}

TEST(PlayerProcess, StartFailuresEndWithTheirLineAndCodeOne) {
  fs::path tmp = korvel_test::make_temp_dir();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The existing clip, so that in the cases using it the error can come only from the argument
  // after it.
  std::string url = clip().string();
  // The texts are the whole of stderr, with the chain of causes. The last case joins a missing
  // file with port 1, which normally needs privileges to bind, and still expects the line about
  // the file.
  const std::vector<Case> cases = {
      {{}, "Error: --url is required\n"},
      {{"--url", ""}, "Error: --url is required\n"},
      {{"--url", url, "--foo", "1"}, "Error: unknown player option `--foo`\n"},
      {{"--url", url, "--title"}, "Error: missing value for --title\n"},
      {{"--url", url, "--ipc", "0.0.0.0:5555"},
       "Error: control socket\n\nCaused by:\n    ipc: `0.0.0.0:5555` is not a loopback address; the control "
       "socket listens only on one\n"},
      {{"--url", url, "--ipc", "10.1.2.3:5555"},
       "Error: control socket\n\nCaused by:\n    ipc: `10.1.2.3:5555` is not a loopback address; the control "
       "socket listens only on one\n"},
      {{"--url", url, "--ipc", "nonsense"}, "Error: control socket\n\nCaused by:\n    ipc: invalid socket address `nonsense`\n"},
      {{"--url", (tmp / "missing.mp4").string(), "--ipc", "127.0.0.1:1"},
       "Error: cannot open " + (tmp / "missing.mp4").string() + "\n\nCaused by:\n    No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ChildProcess::Options o;
    o.args = {korvel(), "--player"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.env["TMPDIR"] = tmp.string();
    o.env["XDG_RUNTIME_DIR"] = tmp.string();
    o.env["SDL_AUDIODRIVER"] = "dummy";  // a device opens, so no "no audio" warning comes first
    ChildProcess process(o);
    EXPECT_EQ(process.wait(10s), 1);
    // An exact comparison, so a single extra warning or log line at start fails the case.
    EXPECT_EQ(process.err(), c.err);
  }
}

}  // namespace
