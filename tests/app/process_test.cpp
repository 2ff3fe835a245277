// The real binary: both modes, start-up's visible effects, the local server over TCP, the exit
// on SIGTERM, and the failures that end start-up.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <regex>

#include "tests/app/process_support.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared byte for byte, so the alphabetical order of the keys counts as well as the values. Both
// lengths are zero because the home is new, and a version change has to be made here too.
constexpr std::string_view fresh_health =
    R"({"cache_len":0,"current_source":"yummy_anime","extractors":["anilib_me","anilibria","animego","animevost",)"
    R"("hdrezka","sameband","yummy_anime"],"status":"ok","version":"0.2.7","videos_len":0})";

// The whole answer for a home without saved settings. Its keys are not in alphabetical order, and
// the comparison is exact, so a setting that is added, moved or given another default must be
// changed here as well.
constexpr std::string_view default_settings =
    R"({"extractor":"yummy_anime","quality":2060,"proxy":null,"headers":[],"timeout":60,"cache_ttl":43200,)"
    R"("anilib_token":null,"shikimori_token":null,"shikimori_user":null,)"
    R"("discord":{"enabled":false,"app_id":"1318473560512733184"},"media":{"enabled":true},)"
    R"("notify":{"enabled":true,"interval_min":240},"chunk_size":1048576,"welcome_seen":false,)"
    R"("player":{"upscaler":null,"hardware_decode":false,"audio_device":null,"video_sync":true,)"
    R"("show_native_button":false,"framegen":{"enabled":false,"engine":"rife","multiplier":2}}})";

// Turns `"timestamp":1712` into `"timestamp":T`, so that answers holding clock times can be
// compared with fixed text. Everything else in the text stays as it was.
std::string without_times(std::string text) {
  return std::regex_replace(text, std::regex(R"("timestamp":\d+)"), R"("timestamp":T)");
}

// An IPv4 address of this machine that is not on the loopback, when it has one.
std::optional<std::string> outside_address() {
  // Null until getifaddrs succeeds. The early return therefore has nothing to free, and the single
  // freeifaddrs below covers the other way out.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // An interface can be listed without an address, so the null check must come before the family
    // is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (!std::string_view(text).starts_with("127.")) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(Process, PlayerModeIsChosenOnlyByAnExactFirstArgument) {
  auto korvel = build_dir() + "/korvel";
  // A URL that cannot be opened makes the mode visible: player mode ends with an error about it,
  // while the desktop mode would go on serving.
  auto player = run_command({korvel, "--player", "--url", "x"});
  EXPECT_EQ(player.status, 1);
  // Without a sound device a "no audio" warning may come first.
  EXPECT_NE(player.err.find("Error: cannot open x"), std::string::npos) << player.err;
}

TEST(Process, PlayerModeReadsNothingOfTheDesktop) {
  // Starts empty and is given to each run as the configuration folder, so anything a run wrote
  // there would fail the check at the end.
  auto home = make_temp_dir("korvel-home-");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first three fail while the arguments are read: a required option is missing, the last
  // option has no value, and option names are case-sensitive. The fourth has valid arguments and
  // fails at opening, where the system's reason is added as the cause.
  const Case cases[] = {
      {{"--player"}, "Error: --url is required\n"},
      {{"--player", "--url", "http://a", "--title"}, "Error: missing value for --title\n"},
      {{"--player", "--url", "http://a", "--URL", "x"}, "Error: unknown player option `--URL`\n"},
      {{"--player", "--url", "/nonexistent/clip.mp4"},
       "Error: cannot open /nonexistent/clip.mp4\n\nCaused by:\n    No such file or directory\n"},
  };
  for (const auto& c : cases) {
    ChildProcess::Options options;
    options.args = {build_dir() + "/korvel"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    // A device opens, so no "no audio" warning comes before the open's error.
    options.env = {{"XDG_CONFIG_HOME", home}, {"SPDLOG_LEVEL", std::nullopt}, {"SDL_AUDIODRIVER", "dummy"}};
    ChildProcess child(std::move(options));
    // The exit is awaited before the output is compared, as the text of a running process could
    // still be incomplete.
    EXPECT_EQ(child.wait(10s), 1);
    EXPECT_EQ(child.err(), c.err);
    EXPECT_EQ(child.out(), "");
  }
  EXPECT_TRUE(fs::is_empty(home)) << "no configuration folder in player mode";
}

TEST(Process, TheDesktopServesTheApiAndEndsOnSigterm) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // Start-up's files: the configuration written on the first run and the library beside it.
  EXPECT_EQ(slurp(korvel.folder() / "config.toml").find("extractor = \"yummy_anime\""), 0u);
  // Only its presence is checked here; that it is opened before the port is bound is shown by the
  // second-instance test.
  EXPECT_TRUE(fs::exists(korvel.folder() / "library.db"));

  auto health = korvel.get("/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  EXPECT_EQ(health.body, fresh_health);
  // The server's start loads neither the player's libraries nor the shell's: they are in modules
  // that their modes load.
  std::string maps = slurp(fs::path("/proc") / std::to_string(korvel.pid()) / "maps");
  // A library the server does load. Without this check an empty or unreadable maps file would let
  // all the absence checks below pass.
  EXPECT_NE(maps.find("libcurl"), std::string::npos) << "the maps were not read";
  // Names are matched as substrings of the mapped paths, so a version suffix after `.so` makes no
  // difference.
  for (std::string_view library : {"libavformat", "libavcodec", "libavdevice", "libSDL2", "libgtk-3", "libwebkit2gtk",
                                   "libkorvel-player", "libkorvel-shell"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }

  // For HEAD, exchange() tells the client that no body follows, since the headers may still
  // describe the one a GET would have.
  auto head = korvel.exchange("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  auto unknown = korvel.get("/api/nothing/here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "not found");
  EXPECT_EQ(unknown.header("content-type"), "text/plain; charset=utf-8");

  // A known path with the wrong method gives 405 and lists the methods it does take, unlike the
  // unknown path above with its 404. The list depends on the route: settings also takes POST.
  auto wrong_method = korvel.exchange("DELETE", "/api/health");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("allow"), "GET,HEAD");
  EXPECT_EQ(korvel.exchange("PUT", "/api/settings").header("allow"), "GET,HEAD,POST");

  // A declared body over 8 MiB is refused before a byte of it is read.
  auto big = korvel.exchange("POST", "/api/settings", "Content-Type: application/json\r\nContent-Length: 8388609\r\n");
  // 8 MiB is 8 × 1024 × 1024 = 8388608 bytes, and the header declares one more. No body is sent,
  // so a server that waited for it could not give this answer.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "length limit exceeded");

  // Two separate refusals, both for a peer on the loopback: here a POST whose Origin is another
  // site, then a plain GET where only the Host name is foreign.
  auto foreign = korvel.exchange("POST", "/api/settings/welcome", "Origin: http://evil.example\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_NE(foreign.body.find(R"("error":"forbidden","status":403})"), std::string::npos) << foreign.body;
  auto rebound = korvel.exchange("GET", "/api/settings", "Host: rebind.example:10300\r\n");
  EXPECT_EQ(rebound.status, 403);

  // Updates are the desktop shell's; the server alone offers none.
  auto update = korvel.get("/api/update");
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(update.body, R"({"available":false,"currentVersion":"0.2.7","info":null,)"
                         R"("status":{"downloaded":0,"error":null,"stage":"","total":null},"supported":false})");

  // Only the header is checked, because the page itself depends on whether a front-end folder is
  // found. `no-cache` lets a browser keep the page but makes it ask again before using it.
  auto page = korvel.get("/");
  EXPECT_EQ(page.header("cache-control"), "no-cache");

  EXPECT_EQ(korvel.terminate(SIGTERM), 0);
  // Read after the exit, so it covers the whole run: none of the refused requests above, nor the
  // shutdown, may write to standard error.
  EXPECT_EQ(korvel.err(), "");
}

TEST(Process, PeersOffTheLoopbackReachOnlyTheStreamRoutes) {
  auto address = outside_address();
  if (!address) GTEST_SKIP() << "this machine has no address off the loopback";
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // The outside address is used for the connection and in the Host header alike, as a device on
  // the network would do it.
  auto exchange = [&](std::string_view target) {
    RawClient client(korvel_port, *address, *address);
    return client.exchange(request("GET", target, korvel_port, fmt::format("Host: {}:10300\r\n", *address)));
  };
  // The same request is answered with 200 over the loopback, so the peer's address makes the
  // difference.
  auto health = exchange("/api/health");
  EXPECT_EQ(health.status, 403);
  EXPECT_NE(health.body.find(R"("error":"forbidden")"), std::string::npos) << health.body;
  EXPECT_EQ(exchange("/api/settings").status, 403);
  // The stream routes are open to casting receivers: an unknown video, never a refusal.
  auto stream = exchange("/api/stream/0");
  // This 404 comes from the stream route's own lookup, which shows that the request got past the
  // refusal the other routes gave.
  EXPECT_EQ(stream.status, 404);
  EXPECT_EQ(stream.body, R"({"detail":"0","error":"video not found","status":404})");
  // Also covers the other signal: SIGINT must end the server with status 0, just as SIGTERM does.
  EXPECT_EQ(korvel.terminate(SIGINT), 0);
}

TEST(Process, SettingsAreSavedReadBackAndKeptAcrossARestart) {
  // Kept outside the block because the folder is used again after the first server is gone. The
  // block itself is needed: each Korvel holds the port lock until it is destroyed, so a second one
  // built while the first lives would wait for ever.
  std::string home;
  {
    Korvel korvel;
    home = korvel.config_home;
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    EXPECT_EQ(korvel.get("/api/settings").body, default_settings);
    auto saved = korvel.post_json("/api/settings", R"({"extractor":"hdrezka","quality":720,"welcome_seen":true})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, R"({"ok":true})");
    auto read = korvel.get("/api/settings").body;
    EXPECT_NE(read.find(R"("extractor":"hdrezka","quality":720,)"), std::string::npos) << read;
    EXPECT_NE(read.find(R"("welcome_seen":true)"), std::string::npos) << read;
    // The saved extractor becomes the current source at once, without a restart.
    EXPECT_NE(korvel.get("/api/health").body.find(R"("current_source":"hdrezka")"), std::string::npos);
    // Also kept for the comparison after the source is switched, which must leave the file
    // identical byte for byte.
    std::string file = slurp(korvel.folder() / "config.toml");
    EXPECT_NE(file.find("extractor = \"hdrezka\""), std::string::npos) << file;
    EXPECT_NE(file.find("quality = 720"), std::string::npos) << file;

    // Switching the site is not saved.
    EXPECT_EQ(korvel.post_json("/api/settings/source", R"({"source":"animego"})").body,
              R"({"ok":true,"source":"animego"})");
    EXPECT_EQ(slurp(korvel.folder() / "config.toml"), file);
    EXPECT_EQ(korvel.terminate(), 0);
  }
  // Starts on the same configuration folder. It must come up with `hdrezka`, the extractor that
  // was saved, and not with `animego`, which was current when the first server ended.
  Korvel again({.config_home = home});
  ASSERT_TRUE(again.serving()) << again.err();
  auto read = again.get("/api/settings").body;
  EXPECT_NE(read.find(R"("extractor":"hdrezka","quality":720,)"), std::string::npos) << read;
  EXPECT_EQ(again.terminate(), 0);
}

TEST(Process, ASaveThatCannotBeWrittenChangesNothing) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // A save that works comes first, so the later failure can only be due to the folder, and 480
  // becomes the value that both memory and file must keep.
  ASSERT_EQ(korvel.post_json("/api/settings", R"({"quality":480})").status, 200);
  std::string file = slurp(korvel.folder() / "config.toml");

  // The configuration folder becomes a file: no save can create or write anything there.
  auto moved = fs::path(korvel.config_home) / "moved";
  // With a regular file at the folder's path, anything below it fails with "not a directory", even
  // for root, whom permission bits would not stop. Renaming keeps the saved file for the later
  // comparison.
  fs::rename(korvel.folder(), moved);
  std::ofstream(korvel.folder()) << "in the way";

  auto failed = korvel.post_json("/api/settings", R"({"quality":1080})");
  // The detail in the middle of the body is not pinned, so only the beginning and the end are
  // compared.
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body.starts_with(R"({"detail":")")) << failed.body;
  EXPECT_TRUE(failed.body.ends_with(R"(","error":"save failed","status":500})")) << failed.body;
  // The welcome route saves as well and must fail too, but its body ends after the error text,
  // without a status field.
  auto welcome = korvel.exchange("POST", "/api/settings/welcome");
  EXPECT_EQ(welcome.status, 500);
  EXPECT_TRUE(welcome.body.ends_with(R"(","error":"save failed"})")) << welcome.body;

  // The refused 1080 must not stay in memory either: the server goes on reporting 480, the same as
  // the file.
  EXPECT_NE(korvel.get("/api/settings").body.find(R"("quality":480,)"), std::string::npos);
  EXPECT_EQ(slurp(moved / "config.toml"), file);
  // The failure is logged on standard output, not on standard error.
  EXPECT_NE(korvel.out().find("save config failed: "), std::string::npos) << korvel.out();
  EXPECT_EQ(korvel.terminate(), 0);
}

TEST(Process, EverySettingsRouteAnswersItsErrorText) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  struct Case {
    const char* target;
    const char* body;  // nullptr: no body
    int status;
    const char* answer;
  };
  // The open-link rows follow the order of its checks. A missing url comes first, then text
  // without a scheme. The ftp link names an allowed host and still fails on its scheme, and
  // example.org has a good scheme but fails on its host. The last row passes them all and gets
  // 501, as there is no shell to open it.
  const Case cases[] = {
      {"/api/settings/source", R"({"source":"nosuch"})", 400,
       R"({"detail":"unknown source `nosuch`","error":"unknown source","status":400})"},
      {"/api/settings/anilib-login", nullptr, 501, R"({"error":"no native window","ok":false})"},
      {"/api/settings/open-link", R"({"link":"x"})", 400, R"({"error":"url is required","ok":false})"},
      {"/api/settings/open-link", R"({"url":"shikimori.one"})", 400, R"({"error":"invalid url","ok":false})"},
      {"/api/settings/open-link", R"({"url":"ftp://shikimori.one/"})", 400,
       R"({"error":"only http(s) links","ok":false})"},
      {"/api/settings/open-link", R"({"url":"https://example.org/"})", 400,
       R"({"error":"host not allowed","ok":false})"},
      {"/api/settings/open-link", R"({"url":"https://shikimori.one/"})", 501,
       R"({"error":"no native shell","ok":false})"},
      {"/api/settings/anilib-logout", nullptr, 200, R"({"ok":true,"was_set":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + (c.body ? c.body : ""));
    // A null body is sent through exchange(), without a Content-Type header; post_json would add
    // one.
    auto answer = c.body ? korvel.post_json(c.target, c.body) : korvel.exchange("POST", c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(korvel.get("/api/settings/anilib-token").body, R"({"set":false})");
  // The body is valid JSON but its type is not declared, so it is refused with 415 and never taken
  // as settings.
  auto untyped = korvel.exchange("POST", "/api/settings", "", "{}");
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(korvel.terminate(), 0);
}

TEST(Process, TheDebugRoutesFollowTheLog) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // Ordinary successful requests are not recorded outside debug mode, so the list is still empty
  // here.
  EXPECT_EQ(korvel.get("/api/debug/events").body, R"({"events":[]})");
  korvel.get("/api/window/pip/session");  // an error answer (404: none opened) is recorded in any mode
  EXPECT_EQ(korvel.post_json("/api/debug/mode", R"({"on":true})").body, R"({"debug":true,"ok":true})");
  korvel.get("/api/health");  // in debug mode every answer is
  // The answer to this very request is not in the list it returns.
  auto events = without_times(korvel.get("/api/debug/events").body);
  // Durations vary from run to run, hence a pattern instead of fixed text. Turning the mode on
  // appears as its own `debug.mode` event and not as an `http.request` for the POST.
  std::regex expected(
      R"j(\{"events":\[\{"event_type":"http.error","payload":"GET /api/window/pip/session → 404 \(\d+ ms\)","timestamp":T\},)j"
      R"j(\{"event_type":"debug.mode","payload":"debug mode on","timestamp":T\},)j"
      R"j(\{"event_type":"http.request","payload":"GET /api/health → 200 \(\d+ ms\)","timestamp":T\}\]\})j");
  EXPECT_TRUE(std::regex_match(events, expected)) << events;

  // Still 3 events, although the events request just above was answered in debug mode: requests to
  // the debug routes are not recorded themselves. Otherwise, polling the log would keep filling
  // it.
  EXPECT_EQ(korvel.get("/api/debug/status").body,
            R"({"cache_len":0,"current_source":"yummy_anime","debug":true,"debug_events":3,)"
            R"("extractors":["anilib_me","anilibria","animego","animevost","hdrezka","sameband","yummy_anime"],)"
            R"("history_len":0,"player":{"hardware_decode":false,"last_stream_id":0,"quality":2060},"videos_len":0})");
  EXPECT_EQ(korvel.exchange("POST", "/api/debug/clear").body, R"({"ok":true})");
  // Empty even though debug mode is still on, so the clear request has not recorded itself either.
  EXPECT_EQ(korvel.get("/api/debug/events").body, R"({"events":[]})");
  EXPECT_EQ(korvel.post_json("/api/debug/mode", R"({"on":false})").body, R"({"debug":false,"ok":true})");
  // Switching the mode off is recorded as well, and it is the only event since the clear.
  EXPECT_EQ(without_times(korvel.get("/api/debug/events").body),
            R"({"events":[{"event_type":"debug.mode","payload":"debug mode off","timestamp":T}]})");
  EXPECT_EQ(korvel.terminate(), 0);
}

TEST(Process, UpscalerProfilesAndTheShaderPack) {
  auto home = make_temp_dir("korvel-home-");
  // The shader folder is filled before the server starts, inside the configuration folder that the
  // server is then given.
  fs::create_directories(fs::path(home) / "korvel" / "shaders");
  std::string shader = "//!DESC test\n//!HOOK MAIN\nvec4 hook() { return HOOKED_tex(HOOKED_pos); }\n";
  std::ofstream(fs::path(home) / "korvel" / "shaders" / "Anime4K_Restore_CNN_S.glsl", std::ios::binary) << shader;
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  auto profiles = korvel.get("/api/upscaler/profiles");
  EXPECT_EQ(profiles.status, 200);
  // Profiles are listed whether or not their shader files are present: the folder holds a single
  // network here. The array keeps its own order, which is not alphabetical, and the comparison is
  // exact.
  EXPECT_EQ(profiles.body,
            R"j({"profiles":[)j"
            R"j({"description":"Upscale CNN ×2 (S) - light, fine for weak GPUs","id":"performance","label":"Anime4K S","scale":2},)j"
            R"j({"description":"Denoising Upscale CNN ×2 (S) - cleans noisy sources cheaply","id":"denoise","label":"Anime4K Denoise S","scale":2},)j"
            R"j({"description":"Soft Restore CNN (M) then Upscale CNN ×2 (M) - keeps line thickness","id":"soft_light","label":"Anime4K Soft M + Upscale M","scale":2},)j"
            R"j({"description":"Restore CNN (S) then Upscale CNN ×2 (M)","id":"balanced","label":"Anime4K Restore S + Upscale M","scale":2},)j"
            R"j({"description":"Restore CNN (M) then Upscale CNN ×2 (M)","id":"quality","label":"Anime4K Restore M + Upscale M","scale":2},)j"
            R"j({"description":"Restore CNN (L) then Upscale CNN ×2 (L) - big nets, needs a decent GPU","id":"quality_l","label":"Anime4K Restore L + Upscale L","scale":2},)j"
            R"j({"description":"Restore CNN (VL) then denoising Upscale CNN ×2 (VL) - heavy, clean picture","id":"denoise_vl","label":"Anime4K Restore VL + Denoise Upscale VL","scale":2},)j"
            R"j({"description":"Heaviest chain (VL networks); needs a strong GPU","id":"animejanai_hd_v3","label":"Anime4K Restore VL + Upscale VL","scale":2},)j"
            R"j({"description":"Maximum UL networks - only for powerful GPUs","id":"animejanai_ul","label":"Anime4K Restore UL + Upscale UL","scale":2})j"
            R"j(]})j");
  auto found = korvel.get("/api/upscaler/shader/Anime4K_Restore_CNN_S");
  EXPECT_EQ(found.status, 200);
  // 86400 seconds are 24 × 60 × 60, one day.
  EXPECT_EQ(found.header("cache-control"), "public, max-age=86400");
  EXPECT_EQ(found.body, shader);
  // The profiles above mention the medium Restore network, but its file is not in the folder, so
  // the answer is a 404 in plain text and not a JSON error.
  auto missing = korvel.get("/api/upscaler/shader/Anime4K_Restore_CNN_M");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "unknown network");
  EXPECT_EQ(korvel.terminate(), 0);
}

TEST(Process, TheSnapshotTaskWritesNothingWhileTheCacheIsUnchanged) {
  auto home = make_temp_dir("korvel-home-");
  fs::create_directories(fs::path(home) / "korvel");
  auto snapshot = fs::path(home) / "korvel" / "meta-cache.json";
  // One entry with an empty list as its value. It still counts as an entry, which the `cache_len`
  // of 1 below relies on.
  std::string restored = R"([{"age":1,"k":"catalog::genres","v":[]}])";
  std::ofstream(snapshot, std::ios::binary) << restored;
  // Taken after the temporary stream has been destroyed and its data flushed, so the time is final
  // before the server starts.
  auto written = fs::last_write_time(snapshot);
  // The short period makes the task due every 50 ms, so the 500 ms sleep below spans about ten
  // chances to write.
  Korvel korvel({.env = {{"KORVEL_SNAPSHOT_PERIOD_MS", "50"}}, .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  EXPECT_NE(korvel.get("/api/health").body.find(R"("cache_len":1,)"), std::string::npos);
  std::this_thread::sleep_for(500ms);  // ten ticks
  // The time is compared as well as the text, because a rewrite with identical bytes would leave
  // the contents equal and go unnoticed.
  EXPECT_EQ(fs::last_write_time(snapshot), written);
  EXPECT_EQ(slurp(snapshot), restored);
  // No temporary file may be left beside the snapshot, which would point to a write that was
  // begun.
  EXPECT_FALSE(fs::exists(fs::path(home) / "korvel" / "meta-cache.json.tmp"));
  auto out = korvel.out();
  EXPECT_NE(out.find("cache: restored 1 entries from " + snapshot.string()), std::string::npos) << out;
  EXPECT_EQ(out.find("meta cache"), std::string::npos) << out;
  EXPECT_EQ(korvel.terminate(), 0);
}

TEST(Process, ASecondInstanceFailsAtBind) {
  {
    Korvel first;
    ASSERT_TRUE(first.serving()) << first.err();
    // Without `lock = false` the constructor would block on the port lock that `first` holds, and
    // the test would never reach the bind it is about.
    Korvel second({.lock = false});
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_EQ(second.err(), "Error: bind 0.0.0.0:10300\n\nCaused by:\n    Address already in use\n");
    EXPECT_TRUE(fs::exists(second.folder() / "library.db")) << "the state is opened before the bind";
    // The failed start must not disturb the instance that owns the port.
    EXPECT_EQ(first.get("/api/health").status, 200);
    EXPECT_EQ(first.terminate(), 0);
  }
  // Right after the first one quits, the port binds again.
  Korvel third;
  // The first server has just served a connection, which can linger in TIME_WAIT on the port; the
  // bind has to succeed all the same. The third instance is built after the block because the
  // first gives up its lock only when destroyed.
  EXPECT_TRUE(third.serving()) << third.err();
  EXPECT_EQ(third.terminate(), 0);
}

TEST(Process, AConfigurationThatDoesNotLoadEndsStartUp) {
  auto home = make_temp_dir("korvel-home-");
  fs::create_directories(fs::path(home) / "korvel");
  auto path = fs::path(home) / "korvel" / "config.toml";
  // Valid TOML with the wrong type: quality is a number, so this fails on the value and not on the
  // syntax.
  std::ofstream(path) << "quality = \"high\"\n";
  Korvel korvel({.config_home = home});
  // Waits for the exit directly, since this server is not meant to reach the point where serving()
  // would return true.
  EXPECT_EQ(korvel.wait(10s), 1);
  auto err = korvel.err();
  // The cause after the prefix is left open; only the path and the layout of the message are
  // fixed.
  EXPECT_TRUE(err.starts_with("Error: parse TOML at " + path.string() + "\n\nCaused by:\n    ")) << err;
  // A failed bind does leave this file behind, as the second-instance test shows. Together they
  // fix the order of start-up: configuration first, then the library, then the port.
  EXPECT_FALSE(fs::exists(fs::path(home) / "korvel" / "library.db")) << "nothing opened after the failure";
  // The user's file is kept as it was and not replaced by defaults.
  EXPECT_EQ(slurp(path), "quality = \"high\"\n");
}

TEST(Process, OnlyAnExactFirstArgumentIsPlayerMode) {
  // Four near misses: another letter case, a value joined with `=`, a single dash, and the exact
  // word in second place. Each must start the desktop server. The first element spells out its
  // type so that the braced list has one to deduce.
  for (std::vector<std::string> args : {std::vector<std::string>{"--Player"}, {"--player=1"}, {"-player"},
                                        {"serve", "--player"}}) {
    SCOPED_TRACE(args[0]);
    // Built and destroyed within each round, so the port lock is free again before the next one
    // asks for it.
    Korvel korvel({.args = args});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    EXPECT_EQ(korvel.get("/api/health").status, 200);
    EXPECT_EQ(korvel.terminate(), 0);
  }
}

TEST(Process, TheFrontEndFolderIsFoundBesideTheProgramOrInTheWorkingFolder) {
  // Two folders above the program's own folder.
  auto root = fs::path(make_temp_dir("korvel-tree-"));
  fs::create_directories(root / "target" / "release");
  fs::create_directories(root / "frontend" / "dist");
  std::ofstream(root / "frontend" / "dist" / "index.html") << "<p>beside the program</p>";
  auto program = root / "target" / "release" / "korvel";
  std::error_code ec;
  // A hard link gives the program a real path in this tree, whereas a symbolic link could be
  // resolved back to the build folder. Hard links cannot cross file systems, so on an error the
  // program is copied instead.
  fs::create_hard_link(build_dir() + "/korvel", program, ec);
  if (ec) fs::copy_file(build_dir() + "/korvel", program);
  {
    // Korvel removes KORVEL_FRONTEND_DIST from the environment, so the server has to search. From
    // `target/release` two folders up is the root, which holds `frontend/dist`.
    Korvel korvel({.program = program.string()});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    auto page = korvel.get("/");
    EXPECT_EQ(page.body, "<p>beside the program</p>");
    EXPECT_EQ(korvel.get("/library").status, 404) << "a folder has no single-page fallback";
    EXPECT_EQ(korvel.terminate(), 0);
  }
  // In the working folder, frontend/dist before korvel-ru/frontend/dist.
  auto cwd = fs::path(make_temp_dir("korvel-cwd-"));
  fs::create_directories(cwd / "frontend" / "dist");
  fs::create_directories(cwd / "korvel-ru" / "frontend" / "dist");
  std::ofstream(cwd / "frontend" / "dist" / "index.html") << "<p>first</p>";
  std::ofstream(cwd / "korvel-ru" / "frontend" / "dist" / "index.html") << "<p>second</p>";
  {
    Korvel korvel({.working_dir = cwd.string()});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    // Both folders hold an index page with its own text, so the body tells which one was taken.
    EXPECT_EQ(korvel.get("/").body, "<p>first</p>");
    EXPECT_EQ(korvel.terminate(), 0);
  }
  // Only the preferred folder goes; the one under `korvel-ru` remains as the fallback for the next
  // server.
  fs::remove_all(cwd / "frontend");
  {
    Korvel korvel({.working_dir = cwd.string()});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    EXPECT_EQ(korvel.get("/").body, "<p>second</p>");
    EXPECT_EQ(korvel.terminate(), 0);
  }
  // A variable already set wins, even naming nothing.
  {
    Korvel korvel({.env = {{"KORVEL_FRONTEND_DIST", (cwd / "nowhere").string()}}, .working_dir = cwd.string()});
    ASSERT_TRUE(korvel.serving()) << korvel.err();
    // The second page still exists and would be served if the variable were ignored. Only that is
    // ruled out; what is served in its place is left open.
    EXPECT_NE(korvel.get("/").body, "<p>second</p>");
    EXPECT_EQ(korvel.terminate(), 0);
  }
}

}  // namespace
}  // namespace korvel_test
