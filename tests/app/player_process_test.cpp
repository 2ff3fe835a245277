// The whole program with the native player: the running server starts the fake player (which
// speaks the control protocol and records what it gets) or its own `--player` mode under Xvfb,
// follows it, commands it, replaces and stops it, and leaves no process or descriptor behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/app/player_children.hpp"
#include "tests/app/process_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
namespace json = korvel_core::json;

// A home whose site (AniLibria on a fixture server) has one episode with a stream.
struct PlayerHome {
  // Declared before `record`, whose initializer reads it; members are initialized in this order.
  std::string home = make_temp_dir("korvel-player-app-");
  std::string record = home + "/fake.record";
  FixtureServer site;

  // The doubled braces are fmt's escapes for literal ones. The site is already constructed when
  // this body runs, so its address can go into both the release's answer and the endpoints file.
  PlayerHome() {
    site.on("GET", "/api/v1/anime/releases/77",
            FixtureResponse::json(fmt::format(R"({{"id":77,"episodes":[{{"ordinal":1,"hls_720":"{}/hls/master.m3u8"}}]}})",
                                              site.base_url())));
    // An ofstream does not create folders and fails silently, so the folder has to exist before
    // the two files are written.
    fs::create_directories(fs::path(home) / "korvel");
    std::ofstream(fs::path(home) / "korvel" / "config.toml") << "extractor = \"anilibria\"\n";
    std::ofstream(fs::path(home) / "korvel" / "endpoints.toml") << fmt::format("anilibria = \"{}\"\n", site.base_url());
  }
  // Must agree with XDG_RUNTIME_DIR in options(), since the tests look here for the player's log
  // and position files.
  fs::path runtime() const { return fs::path(home) / "run" / "korvel"; }
  // The two folder variables are set last and override whatever the caller passed. `config_home`
  // is the same home the constructor filled, so the server starts with those configuration files.
  KorvelOptions options(std::map<std::string, std::optional<std::string>> env) const {
    fs::create_directories(fs::path(home) / "run");
    env["TMPDIR"] = home;
    env["XDG_RUNTIME_DIR"] = home + "/run";
    return KorvelOptions{.env = std::move(env), .config_home = home};
  }
  // Reads the whole record again on each call, so a caller sees what has been written since. A
  // record that does not exist yet gives an empty list.
  std::vector<std::string> lines() const {
    std::ifstream in(record);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// The episode id joins the release's id and the episode's ordinal as PlayerHome serves them: 77
// and 1. The result is the first video of the first source, the number the play requests need. An
// answer that is not JSON gives nullopt.
std::optional<std::uint64_t> video_of_episode(Korvel& korvel) {
  auto sources = korvel.get("/api/episode/77:1/sources");
  EXPECT_EQ(sources.status, 200) << sources.body;
  auto answer = json::parse(sources.body);
  if (!answer) return std::nullopt;
  const auto& first = (*answer->find("sources")->as_array())[0];
  return first.find("videos")->as_array()->front().find("id")->as_u64();
}

std::string state_of(Korvel& korvel) { return korvel.get("/api/player/state").body; }

TEST(PlayerProcess, TheServerDrivesTheFakePlayer) {
  PlayerHome home;
  // The token is put in the server's environment on purpose: the player's record must later say
  // `"token":false`. Korvel removes this variable by default, but the options are applied after
  // its defaults.
  Korvel korvel(home.options({{"KORVEL_PLAYER_PROGRAM", build_dir() + "/tests/korvel_fake_player"},
                              {"FAKE_PLAYER_RECORD", home.record},
                              {"FAKE_PLAYER_LISTEN_MS", "1500"},
                              {"ANIMELIB_TOKEN", "not-for-the-player"}}));
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  auto found = video_of_episode(korvel);
  ASSERT_TRUE(found);
  std::uint64_t id = *found;

  EXPECT_EQ(korvel.post_json("/api/player/play", R"({"video_id":999})").body,
            R"({"error":"video 999 not found","status":404})");
  auto play = korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{},"title":"T","start":30}})", id));
  ASSERT_EQ(play.status, 200) << play.body;
  // Read straight after the play's answer, while the player is still loading: the position is
  // already the requested start of 30, the duration is still zero, and the profile is `balanced`
  // although the request named none.
  EXPECT_EQ(state_of(korvel),
            R"({"duration":0.0,"loading":true,"profile":"balanced","running":true,"time_pos":30.0,"title":"T"})");
  ASSERT_TRUE(eventually([&] { return state_of(korvel).find("\"loading\":false") != std::string::npos; }));

  // Read only after loading has ended, because the checks need two lines: the first holds the
  // player's arguments, the second the facts about its process.
  auto lines = home.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(fmt::format(R"("--url","http://127.0.0.1:10300/api/stream/{}")", id)) != std::string::npos,
            true)
      << lines[0];
  // The player holds just the three standard descriptors, so nothing the server had open, its
  // listening socket included, was inherited.
  EXPECT_NE(lines[1].find(R"("fds":[0,1,2])"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("stop_blocked":false)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("token":false)"), std::string::npos) << lines[1];

  EXPECT_EQ(korvel.post_json("/api/player/control", R"({"action":"seek","value":5})").body, R"({"ok":true})");
  // Read without waiting, so the command has to be in the record by the time the server answers.
  // The integer 5 reaches the player as 5.0.
  EXPECT_EQ(home.lines().back(), R"({"cmd":"seek","value":5.0})");
  EXPECT_EQ(korvel.post_json("/api/player/control", R"({"action":"seek"})").body,
            R"({"error":"`seek` needs a value","status":400})");
  // The profile is checked before the running player is touched. A refused launch must leave the
  // current one playing, as the state check below confirms.
  auto bad = korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{},"profile":"ultra"}})", id));
  EXPECT_EQ(bad.body, R"({"error":"unknown upscaler profile `ultra`","status":400})");
  EXPECT_NE(korvel.get("/api/debug/events").body.find("unknown upscaler profile `ultra`"), std::string::npos);
  EXPECT_NE(state_of(korvel).find("\"loading\":false"), std::string::npos) << "the running player stays";

  // A second launch replaces the first; then twenty rounds of play and stop.
  ASSERT_EQ(korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{}}})", id)).status, 200);
  ASSERT_EQ(korvel.post_json("/api/player/control", R"({"action":"stop"})").status, 200);
  std::string fds = fmt::format("/proc/{}/fd", korvel.pid());
  // Counted after one complete play and stop, so descriptors opened once and then kept are already
  // in the baseline. Over the twenty rounds a leak of a single descriptor per launch would show as
  // 20 more.
  std::size_t before = count_entries(fds);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{}}})", id)).status, 200);
    ASSERT_EQ(korvel.post_json("/api/player/control", R"({"action":"stop"})").status, 200);
  }
  // There is no waiting here: the stop must have reaped the player before it answered, since
  // player_children counts zombies too.
  EXPECT_EQ(children_of(korvel.pid()), "") << "no player is left, not even a zombie";
  // The last request's connection may still be closing on the server's side.
  EXPECT_TRUE(eventually([&] { return count_entries(fds) <= before; }, std::chrono::seconds(5)))
      << count_entries(fds) << " descriptors, " << before << " before the rounds";
  auto final_state = json::parse(state_of(korvel)).value();
  EXPECT_EQ(final_state.find("running")->as_bool(), false);
  // A player ended on request is not a failure, so the state carries no error at all.
  EXPECT_EQ(final_state.find("error"), nullptr);
  for (const auto& entry : fs::directory_iterator(home.runtime()))
    EXPECT_FALSE(entry.path().extension() == ".pos") << entry.path() << " was left behind";
}

// The process id of the fake player's latest launch, from its record.
pid_t latest_player(const PlayerHome& home) {
  // Each matching line overwrites the last, so the newest launch wins. The value stays -1 when the
  // record holds no process line or its pid is not a number.
  pid_t pid = -1;
  for (const auto& line : home.lines())
    if (line.starts_with(R"({"fds")")) pid = static_cast<pid_t>(json::parse(line)->find("pid")->as_i64().value_or(-1));
  return pid;
}

TEST(PlayerProcess, AFifoOrALinkInPlaceOfThePositionFileHoldsNothingUp) {
  PlayerHome home;
  Korvel korvel(home.options({{"KORVEL_PLAYER_PROGRAM", build_dir() + "/tests/korvel_fake_player"},
                              {"FAKE_PLAYER_RECORD", home.record}}));
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  auto found = video_of_episode(korvel);
  ASSERT_TRUE(found);
  // Elsewhere: a file whose text would pass for a position, were the link followed.
  const fs::path elsewhere = fs::path(home.home) / "elsewhere.txt";
  // 12.5 lies below the start of 30 used for each launch, so the check on the final position can
  // tell whether this text was read.
  std::ofstream(elsewhere) << "12.5 1440.0";
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang a stop
  // that opened it plainly. An ASSERT inside a lambda returns from the lambda alone, not from the
  // test.
  const std::pair<const char*, std::function<void(const fs::path&)>> plants[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
  };
  // Both cases run on one server, so the second also shows that it can still launch a player after
  // the first.
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    ASSERT_EQ(korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{},"start":30}})", *found)).status, 200);
    ASSERT_TRUE(eventually([&] { return state_of(korvel).find("\"loading\":false") != std::string::npos; }));
    // The folder is open to its owner only (0700), and the log is readable and writable by its
    // owner only (0600).
    EXPECT_EQ(fs::status(home.runtime()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(home.runtime() / fmt::format("korvel-player-{}.log", korvel.pid())).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The position file is named after the player's process id, while the log above is named after
    // the server's. The path is therefore known only once the launch has been recorded.
    const fs::path pos = home.runtime() / fmt::format("korvel-player-{}.pos", latest_player(home));
    plant(pos);
    // The stop reads the position file: it ends, and the server goes on answering.
    EXPECT_EQ(korvel.post_json("/api/player/control", R"({"action":"stop"})").body, R"({"ok":true})");
    int answered = 0;
    // One good answer could come from a thread that is free while another hangs; forty in a row
    // make a stuck one far more likely to show.
    for (int i = 0; i < 40; ++i) answered += korvel.get("/api/health").status == 200 ? 1 : 0;
    EXPECT_EQ(answered, 40);
    auto final_state = json::parse(state_of(korvel)).value();
    EXPECT_EQ(final_state.find("running")->as_bool(), false);
    EXPECT_GE(*final_state.find("time_pos")->as_f64(), 30.0) << "the link's target was read";
    // symlink_status looks at the link itself. Plain exists() on the path would follow it and
    // report on the target instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(pos))) << "what is not a file of ours is left alone";
    EXPECT_EQ(slurp(elsewhere), "12.5 1440.0") << "the player wrote through the link";
    // Removes the FIFO or the link itself; the link's target stays for the comparison.
    fs::remove(pos);
  }
}

TEST(PlayerProcess, TheServerStartsItsOwnPlayerModeUnderXvfb) {
  // Gives a display from :120 to :159, so that test processes running side by side seldom collide.
  // Process id 12345 gives 12345 % 40 = 25, hence :145.
  std::string display = fmt::format(":{}", 120 + ::getpid() % 40);
  // Declared before the server and so destroyed after it: the display outlives the programs that
  // use it.
  ChildProcess xvfb({{"/usr/bin/Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {}, ""});
  PlayerHome home;
  // No player program is named here, unlike in the other tests, so the server launches its own
  // player mode. DISPLAY has to be given because Korvel removes it by default.
  Korvel korvel(home.options({{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}}));
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  auto found = video_of_episode(korvel);
  ASSERT_TRUE(found);
  std::uint64_t id = *found;
  ASSERT_EQ(korvel.post_json("/api/player/play", fmt::format(R"({{"video_id":{},"title":"T"}})", id)).status, 200);
  std::string state;
  // Either outcome ends the wait, because a machine may be unable to run the real player. `state`
  // keeps the last answer polled, and that same answer is judged below.
  ASSERT_TRUE(eventually([&] {
    state = state_of(korvel);
    return state.find("\"loading\":false") != std::string::npos || state.find("\"running\":false") != std::string::npos;
  }));
  auto value = json::parse(state).value();
  if (value.find("running")->as_bool() == false) {
    // A player that could not start ends with the tail of its own log as the error.
    std::string log = slurp(home.runtime() / fmt::format("korvel-player-{}.log", korvel.pid()));
    ASSERT_NE(value.find("error"), nullptr) << state;
    std::string error(value.find("error")->as_string().value_or(""));
    EXPECT_FALSE(error.empty()) << state;
    // The error may join several pieces with " | ", which the log does not contain, so only the
    // last piece is searched for. For "a | b" rfind gives 1, and 1 + 3 = 4 is where "b" begins.
    // Without a separator the whole error is used.
    EXPECT_NE(log.find(error.substr(error.rfind(" | ") == std::string::npos ? 0 : error.rfind(" | ") + 3)),
              std::string::npos)
        << "error: " << error << "\nlog: " << log;
  }
  // Reached on both outcomes: a stop is answered with 200 even when the player has already ended
  // by itself.
  ASSERT_EQ(korvel.post_json("/api/player/control", R"({"action":"stop"})").status, 200);
  EXPECT_EQ(children_of(korvel.pid()), "");
}

}  // namespace
}  // namespace korvel_test
