// The native player routes against the fake player: launch, state through loading, running and
// end, every control action's line, stop, replacement, and what the child inherits.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "server/media/shaders.hpp"
#include "server/player/bridge.hpp"
#include "server/routes/player.hpp"
#include "tests/server/player/player_support.hpp"

namespace korvel_server::routes::player {
namespace {

namespace fs = std::filesystem;
using korvel_test::eventually;
using korvel_test::PlayerRig;
using korvel_test::process_gone;
using korvel_test::ScopedEnv;

// Counts the entries of /proc/self/fd without the two dot entries. The descriptor that opendir
// holds is counted too, but equally in each call, so two results can be compared. If the folder
// cannot be opened the result is 0.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

TEST(PlayerLaunchRoute, StartsThePlayerWithItsArgumentsAndEvent) {
  // Set before the launch, so the child would inherit it if the server passed its environment on
  // unchanged.
  ScopedEnv token("ANIMELIB_TOKEN", "secret-token");
  PlayerRig rig;
  // A Host of the request never decides where the player fetches from.
  auto answer = rig.api.call("POST", "/api/player/play", R"({"video_id":7,"title":"Ep 1","sub":1,"start":83.42})",
                             {{"host", "localhost:10300"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  auto launch = rig.launch(0);
  // The fixed head has 13 strings, and the start and the subtitle address add two each: 17.
  ASSERT_EQ(launch.args.size(), 17u);
  EXPECT_EQ(launch.args[2], "http://127.0.0.1:10300/api/stream/7");
  EXPECT_EQ(launch.args[4], "Ep 1");
  // The port differs from run to run, so only the beginning is compared; rfind from position 0 can
  // match nowhere else.
  EXPECT_EQ(launch.args[10].rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ((std::vector<std::string>(launch.args.begin() + 13, launch.args.end())),
            (std::vector<std::string>{"--start", "83.4", "--sub-url", "http://127.0.0.1:10300/api/stream/7/subs/1"}));
  // Only the three standard streams, and no token of ours.
  EXPECT_EQ(korvel_core::json::to_json(*launch.meta.find("fds")), "[0,1,2]");
  EXPECT_EQ(*launch.meta.find("token"), korvel_core::json::Value(false));
  // The request named neither profile nor mode, so the event shows the defaults after the title.
  EXPECT_EQ(rig.events("player.play"), (std::vector<std::string>{"Ep 1 · balanced · normal"}));
}

TEST(PlayerLaunchRoute, RefusalsAndSubtitleMisses) {
  korvel_parser::config::AppConfig config;
  // Switched on in the configuration, not in the request; it shows up as the last part of the play
  // event below.
  config.player.framegen.enabled = true;
  PlayerRig rig(config);
  auto unknown = rig.play(R"({"video_id":99})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"video 99 not found","status":404})");
  // An unknown video is answered with 404 alone and leaves no event, unlike the unknown profile
  // further down, which records an error.
  EXPECT_TRUE(rig.events("player.error").empty());
  EXPECT_TRUE(rig.events("player.play").empty());

  // A subtitle track that does not exist is no reason to refuse: the player starts without
  // --sub-url and the miss is recorded as an event. The missing title becomes Korvel.
  ASSERT_EQ(rig.play(R"({"video_id":7,"sub":5,"mode":"pip","profile":"off"})").status, 200);
  EXPECT_EQ(rig.events("player.subs"), (std::vector<std::string>{"трек 5 не найден у видео 7"}));
  EXPECT_EQ(rig.events("player.play"), (std::vector<std::string>{"Korvel · off · pip · framegen"}));
  auto first = rig.launch(0);
  EXPECT_EQ(std::count(first.args.begin(), first.args.end(), "--sub-url"), 0);
  // The checks below read "loading":false as the sign that this player still runs, so it has to be
  // past loading first.
  ASSERT_TRUE(rig.answering());

  // An unknown profile leaves the running player alone.
  auto bad = rig.play(R"({"video_id":7,"profile":"ultra"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"unknown upscaler profile `ultra`","status":400})");
  EXPECT_EQ(rig.events("player.error"), (std::vector<std::string>{"unknown upscaler profile `ultra`"}));
  EXPECT_NE(rig.player_state().find("\"loading\":false"), std::string::npos);
  EXPECT_EQ(rig.launches().size(), 1u);
  // Requests for the state are the only lines it got, so no quit was sent before the profile was
  // refused.
  for (const auto& line : rig.launch(0).requests) EXPECT_EQ(line, R"({"cmd":"state"})");

  // So does a program that cannot be found, which is refused before the stop.
  rig.state->native.program = [] { return std::optional<fs::path>(); };
  auto missing = rig.play();
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(rig.player_state().find("\"loading\":false"), std::string::npos);
}

TEST(PlayerStateRoute, LoadingThenRunningThenStopped) {
  PlayerRig rig;
  EXPECT_EQ(rig.player_state(), R"({"running":false})");
  // The child takes this from the environment when it starts, so it must be set before play. Two
  // seconds without a listener leave room to ask for the state while the player still loads.
  ScopedEnv slow("FAKE_PLAYER_LISTEN_MS", "2000");
  ASSERT_EQ(rig.play(R"({"video_id":7,"title":"T","start":12})").status, 200);
  // Before the player answers, the state is built from the launch: the position is the requested
  // start of 12 and the duration is still unknown, so 0.
  EXPECT_EQ(rig.player_state(),
            R"({"duration":0.0,"loading":true,"profile":"balanced","running":true,"time_pos":12.0,"title":"T"})");
  ASSERT_TRUE(rig.answering());
  auto running = korvel_core::json::parse(rig.player_state()).value();
  EXPECT_EQ(running.find("mode")->as_string(), "normal");
  EXPECT_EQ(running.find("running")->as_bool(), true);
  EXPECT_EQ(running.find("codec")->as_string(), "h264");
  // Kept now, because the checks after the stop need the number of a process that is gone by then.
  pid_t pid = rig.launch(0).pid();

  EXPECT_EQ(rig.control(R"({"action":"stop"})").body, R"({"ok":true})");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(rig.launch(0).requests.back(), R"({"cmd":"quit"})");
  auto stopped = korvel_core::json::parse(rig.player_state()).value();
  EXPECT_EQ(stopped.find("running")->as_bool(), false);
  EXPECT_EQ(stopped.find("duration")->as_f64(), 1440.0);  // from the position file
  // The fake player may have moved on from its start at 12, so only the lower bound is certain.
  EXPECT_GE(*stopped.find("time_pos")->as_f64(), 12.0);
  // A stop that was asked for is not a failure, so the key is absent altogether and not null.
  EXPECT_EQ(stopped.find("error"), nullptr);
  EXPECT_FALSE(fs::exists(native::position_file(pid)));
  // Stopping when nothing runs is accepted too, so a client may repeat it.
  EXPECT_EQ(rig.control(R"({"action":"stop"})").body, R"({"ok":true})");
}

TEST(PlayerStateRoute, AForeignPageCannotTakeTheStatus) {
  // Asking the player takes its pending episode request: a foreign page must not get that far,
  // even though the browser would hide the answer from it.
  PlayerRig rig;
  ScopedEnv episode("FAKE_PLAYER_EPISODE", "next");
  ASSERT_EQ(rig.play().status, 200);
  ASSERT_TRUE(rig.answering());
  // Counted after the player answers; a refused request must leave this number as it is.
  std::size_t asked = rig.launch(0).requests.size();
  // Another site, an origin the browser keeps to itself, and our own host on another port: the
  // port is part of the origin, so the last one is foreign as well.
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:8080"}) {
    SCOPED_TRACE(origin);
    auto refused = rig.api.call("GET", "/api/player/state", "", {{"origin", origin}});
    EXPECT_EQ(refused.status, 403) << refused.body;
  }
  EXPECT_EQ(rig.launch(0).requests.size(), asked) << "the player was asked for a foreign page";
  // The pending episode is still there for our own page, which shows that none of the refused
  // requests took it.
  auto own = rig.api.call("GET", "/api/player/state", "", {{"origin", "http://127.0.0.1:10300"}});
  EXPECT_NE(own.body.find(R"("episode_action":"next")"), std::string::npos) << own.body;
}

TEST(PlayerStateRoute, APlayerWithoutAPictureYetIsLoading) {
  PlayerRig rig;
  // Ten minutes, far longer than the test, so the picture does not come while it runs.
  ScopedEnv picture("FAKE_PLAYER_PICTURE_MS", "600000");
  ASSERT_EQ(rig.play().status, 200);
  // It answers, but "running": false before its first picture does not mean it ended.
  EXPECT_TRUE(eventually([&] {
    // Each state request makes the server ask the player. Once a line is recorded the player is
    // known to listen, so the loading state below is no longer that of a closed port.
    rig.player_state();
    return !rig.launch(0).requests.empty();
  }));
  EXPECT_EQ(rig.player_state(),
            R"({"duration":0.0,"loading":true,"profile":"balanced","running":true,"time_pos":0.0,"title":"Korvel"})");
}

TEST(PlayerStateRoute, AnEndedPlayerReportsItsLogTailOrNull) {
  struct Case {
    int code;
    const char* stderr_text;
    // Raw JSON, because null and an empty string mean different things here.
    const char* error_json;
  };
  // Exit code 0 gives null even though something was written. With code 1 the WARN line is dropped
  // and the last four of the other five lines remain. With code 3 and no output the error is an
  // empty string, so a failure without words still differs from a normal end.
  const Case cases[] = {
      {0, "bye\n", "null"},
      {1, "one\nWARN korvel_player::gpu: x\ntwo\nthree\nfour\nfive\n", R"("two | three | four | five")"},
      {3, "", R"("")"},
  };
  for (const Case& c : cases) {
    PlayerRig rig;
    ASSERT_EQ(rig.play().status, 200);
    ASSERT_TRUE(rig.answering());
    pid_t pid = rig.launch(0).pid();
    // Sent straight to the control address from the launch arguments, past the routes, so the
    // server has to find out about the exit by itself. The reply is ignored, since the player may
    // be gone before it answers.
    auto cue = korvel_core::json::Value::object().set("cmd", "fake_exit").set("code", c.code).set("stderr", c.stderr_text);
    (void)korvel_test::run_sync(native::ipc_request(rig.launch(0).args[10], cue));
    std::string ended;
    // The exit takes a moment, and until the server notices it the state may still say running.
    ASSERT_TRUE(eventually([&] {
      ended = rig.player_state();
      return ended.find("\"running\":false") != std::string::npos;
    }));
    EXPECT_NE(ended.find(std::string("\"error\":") + c.error_json), std::string::npos) << ended;
    // The duration outlives the process, so a page can still show how far the episode got.
    EXPECT_NE(ended.find("\"duration\":1440.0"), std::string::npos) << ended;
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(fs::exists(native::position_file(pid)));
    EXPECT_EQ(rig.player_state(), ended);  // now from the last status
  }
}

TEST(PlayerControlRoute, EachActionSendsItsLine) {
  PlayerRig rig;
  EXPECT_EQ(rig.control(R"({"action":"pause"})").body, R"({"error":"the player is not running","status":400})");
  // The running player is checked before the action's name: even the unknown jump is told that
  // nothing runs.
  EXPECT_EQ(rig.control(R"({"action":"jump"})").body, R"({"error":"the player is not running","status":400})");
  ASSERT_EQ(rig.play().status, 200);
  ASSERT_TRUE(rig.answering());
  // Numbers go out as floats, so 1 becomes 1.0, and a missing value becomes null. Frame generation
  // turns its value into a switch: 0 is false, 2 is true, and none is null. The profile action
  // sends its id and drops the value 3.
  const std::pair<const char*, const char*> sent[] = {
      {R"({"action":"volume","value":0.5})", R"({"cmd":"volume","value":0.5})"},
      {R"({"action":"pause"})", R"({"cmd":"pause","value":null})"},
      {R"({"action":"play","value":1})", R"({"cmd":"play","value":1.0})"},
      {R"({"action":"toggle"})", R"({"cmd":"toggle","value":null})"},
      {R"({"action":"mute","value":0})", R"({"cmd":"mute","value":0.0})"},
      {R"({"action":"fullscreen"})", R"({"cmd":"fullscreen","value":null})"},
      {R"({"action":"pip","value":1})", R"({"cmd":"pip","value":1.0})"},
      {R"({"action":"seek","value":-10})", R"({"cmd":"seek","value":-10.0})"},
      {R"({"action":"seek_to","value":5})", R"({"cmd":"seek_to","value":5.0})"},
      {R"({"action":"framegen","value":0})", R"({"cmd":"framegen","enabled":false})"},
      {R"({"action":"framegen","value":2})", R"({"cmd":"framegen","enabled":true})"},
      {R"({"action":"framegen"})", R"({"cmd":"framegen","enabled":null})"},
      {R"({"action":"profile","profile":"quality","value":3})", R"({"cmd":"profile","profile":"quality"})"},
  };
  for (auto [body, line] : sent) {
    EXPECT_EQ(rig.control(body).body, R"({"ok":true})") << body;
    // The line is compared as text, so the order of its keys counts as well.
    EXPECT_EQ(rig.launch(0).requests.back(), line) << body;
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"action":"seek"})", "`seek` needs a value"},
      {R"({"action":"volume"})", "`volume` needs a value"},
      {R"({"action":"profile"})", "`profile` needs a profile id"},
      {R"({"action":"Pause"})", "unknown action `Pause`"},
  };
  // Taken after the accepted actions. The refused ones must not add to it, as they are turned down
  // before anything is sent.
  std::size_t lines = rig.launch(0).requests.size();
  for (auto [body, error] : refused) {
    auto answer = rig.control(body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, std::string(R"({"error":")") + error + R"(","status":400})");
  }
  EXPECT_EQ(rig.launch(0).requests.size(), lines);
}

TEST(PlayerControlRoute, OnlyAnOkTrueReplyIsAccepted) {
  // No value on the right means that the reply is accepted. An error text is passed on as it
  // stands; an error that is not a string, an "ok" that is the string "true" and a reply that is
  // no object all become the plain word rejected.
  const std::pair<const char*, std::optional<std::string>> replies[] = {
      {R"({"ok":true,"x":1})", std::nullopt},
      {R"({"error":"busy","ok":false})", "busy"},
      {R"({"error":5,"ok":false})", "rejected"},
      {R"({"ok":"true"})", "rejected"},
      {"[]", "rejected"},
  };
  for (auto [reply, error] : replies) {
    // The child reads its fixed reply from the environment it starts with, so each case needs a
    // player of its own.
    PlayerRig rig;
    ScopedEnv fixed("FAKE_PLAYER_REPLY", reply);
    ASSERT_EQ(rig.play().status, 200);
    ASSERT_TRUE(rig.answering());
    auto answer = rig.control(R"({"action":"toggle"})");
    if (error) {
      EXPECT_EQ(answer.body, R"({"error":")" + *error + R"(","status":400})") << reply;
    } else {
      EXPECT_EQ(answer.body, R"({"ok":true})") << reply;
    }
  }
}

TEST(PlayerControlRoute, AnExitedPlayerStillRecordedIsRefusedByTheSystem) {
  PlayerRig rig;
  ASSERT_EQ(rig.play().status, 200);
  ASSERT_TRUE(rig.answering());
  ::kill(rig.launch(0).pid(), SIGKILL);
  // The kill takes effect a little later, and until the socket is gone the answer may be another
  // one. The final text shows that the server still had the player on record, for otherwise it
  // would say that none is running.
  ASSERT_TRUE(eventually([&] {
    auto answer = rig.control(R"({"action":"toggle"})");
    return answer.body == R"({"error":"Connection refused","status":400})";
  }));
}

TEST(PlayerLaunchRoute, ANewLaunchReplacesTheRunningPlayer) {
  PlayerRig rig;
  ScopedEnv stay("FAKE_PLAYER_STAY", "1");  // acknowledges quit and keeps running: killed
  ASSERT_EQ(rig.play(R"({"video_id":7,"title":"first"})").status, 200);
  ASSERT_TRUE(rig.answering());
  // Read before the second launch, which is to end this process.
  pid_t first = rig.launch(0).pid();
  ASSERT_EQ(rig.play(R"({"video_id":7,"title":"second"})").status, 200);
  EXPECT_TRUE(process_gone(first));
  // Launch 0 is still the first player: it was asked to quit before it was killed.
  EXPECT_EQ(rig.launch(0).requests.back(), R"({"cmd":"quit"})");
  ASSERT_TRUE(rig.answering());
  EXPECT_NE(rig.player_state().find("\"title\":\"second\""), std::string::npos);
}

TEST(PlayerLaunchRoute, TwentyRoundsLeaveNoProcessAndNoDescriptor) {
  PlayerRig rig;
  // The first round opens what the process keeps (log sinks, resolver files): count after it.
  ASSERT_EQ(rig.play().status, 200);
  // Waiting here lets the first round go all the way through, so what it opens for good is already
  // part of the count below.
  ASSERT_TRUE(rig.answering());
  ASSERT_EQ(rig.control(R"({"action":"stop"})").status, 200);
  std::size_t before = open_descriptors();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(rig.play().status, 200);
    // Even rounds stop a player that answers, odd rounds one that may still be starting, so both
    // ways of ending are covered ten times.
    if (round % 2 == 0) {
      ASSERT_TRUE(rig.answering());
    }
    ASSERT_EQ(rig.control(R"({"action":"stop"})").status, 200);
  }
  auto launches = rig.launches();
  // The first round and the twenty of the loop.
  ASSERT_EQ(launches.size(), 21u);
  for (const auto& launch : launches) EXPECT_TRUE(process_gone(launch.pid()));
  // Compared for equality, so a single descriptor left behind by one round is enough to fail.
  EXPECT_EQ(open_descriptors(), before);
}

TEST(PlayerCapabilitiesRoute, ProfilesEnginesAndAvailability) {
  PlayerRig rig;
  // With neither variable set there is no display to open a window on, and the player is reported
  // as not available.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  auto answer = korvel_core::json::parse(rig.api.get("/api/player").body).value();
  EXPECT_EQ(answer.find("available")->as_bool(), false);
  const auto& profiles = *answer.find("profiles")->as_array();
  ASSERT_EQ(profiles.size(), 10u);
  // The profile that does nothing comes first and has no "passes" key, while the next one does.
  EXPECT_EQ(korvel_core::json::to_json(profiles[0]), R"({"description":"No upscaling","id":"off","label":"Off"})");
  EXPECT_EQ(profiles[1].find("id")->as_string(), "performance");
  EXPECT_NE(profiles[1].find("passes"), nullptr);
  const auto& engines = *answer.find("framegen_engines")->as_array();
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].find("id")->as_string(), "rife");
  EXPECT_EQ(engines[0].find("model_available")->as_bool(), false);
  // A path that is found but names no file: the lookup succeeds, yet the player must still count
  // as not available.
  rig.state->native.program = [] { return std::optional<fs::path>("/nonexistent/korvel"); };
  // DISPLAY is set again, so its absence no longer explains the answer. The guards undo themselves
  // in reverse order, which brings back the value from before the test.
  ScopedEnv display("DISPLAY", ":99");
  EXPECT_EQ(korvel_core::json::parse(rig.api.get("/api/player").body)->find("available")->as_bool(), false);
}

// The route reports the player's models folder and lookup, asked on every request.
TEST(PlayerCapabilitiesRoute, ModelsFolderAndModelFollowThePlayersLookup) {
  PlayerRig rig;
  fs::path data = korvel_test::make_temp_dir("korvel-data-");
  // Set after the rig is up, which works only because the folder is looked up again for each
  // request.
  ScopedEnv xdg("XDG_DATA_HOME", data.string());
  const fs::path models = data / "korvel" / "models";
  auto ask = [&] { return korvel_core::json::parse(rig.api.get("/api/player").body).value(); };
  auto model_available = [&] {
    // Keeps the answer in a variable, since find returns a pointer into it.
    auto answer = ask();
    return (*answer.find("framegen_engines")->as_array())[0].find("model_available")->as_bool().value();
  };
  // The folder need not exist; it is named all the same.
  EXPECT_EQ(ask().find("models_dir")->as_string(), models.string());
  EXPECT_FALSE(model_available());
  fs::create_directories(models);
  // Neither is a match: the first lacks rife in its name, the second does not end in .onnx.
  for (const char* name : {"model.onnx", "rife.onnx.bak"}) std::ofstream(models / name) << "x";
  EXPECT_FALSE(model_available());
  // Upper and lower case do not matter, and rife may stand anywhere in the name.
  std::ofstream(models / "x-Rife.ONNX") << "x";
  EXPECT_TRUE(model_available());
  fs::remove_all(data);
}

// The shader pack's folder, and the names of the twenty it lacks, in the catalogue's order.
TEST(PlayerCapabilitiesRoute, NamesTheShadersThePackLacks) {
  PlayerRig rig;
  auto ask = [&] { return korvel_core::json::parse(rig.api.get("/api/player").body).value(); };
  auto missing = [&] {
    std::vector<std::string> names;
    // The answer needs a name: looping directly over a temporary would leave the loop reading an
    // array that is already gone.
    const auto answer = ask();
    for (const auto& name : *answer.find("shaders_missing")->as_array()) names.emplace_back(*name.as_string());
    return names;
  };
  // The store is shared by the whole process, so the one in place is kept and put back at the end
  // for the tests that follow.
  const shaders::ShaderStore before = shaders::current();
  shaders::install(shaders::ShaderStore{});
  // An empty store lacks everything, so the list must equal the whole catalogue, order included.
  EXPECT_EQ(missing(), std::vector<std::string>(shaders::shader_names.begin(), shaders::shader_names.end()));
  EXPECT_EQ(ask().find("shaders_dir")->as_string(), shaders::shader_dir().string());

  shaders::ShaderStore some;
  // The two are put in under their catalogue names; a one-line text is enough for them to count as
  // present.
  some.put("Anime4K_Upscale_CNN_x2_S", "//!HOOK MAIN\n");
  some.put("Anime4K_Restore_CNN_UL", "//!HOOK MAIN\n");
  shaders::install(std::move(some));
  auto left = missing();
  // Two of the twenty are there now, so 18 are left.
  EXPECT_EQ(left.size(), 18u);
  EXPECT_EQ(std::ranges::count(left, "Anime4K_Upscale_CNN_x2_S"), 0);
  EXPECT_EQ(std::ranges::count(left, "Anime4K_Restore_CNN_UL"), 0);
  EXPECT_EQ(left.front(), "Anime4K_Restore_CNN_S");
  shaders::install(before);
}

}  // namespace
}  // namespace korvel_server::routes::player
