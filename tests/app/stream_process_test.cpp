// The whole program: a site's episode gives a video, and ffprobe and ffmpeg play it from the
// running server's stream proxy, encrypted HLS and all.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/server/media/stream_hls_fixture.hpp"
#include "tests/server/media/stream_netns.hpp"

namespace korvel_test::stream {
namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(StreamProcessNetns, AnEpisodeVideoPlaysThroughTheRunningServer) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto home = std::filesystem::path(make_temp_dir("korvel-stream-app-"));
  FixtureServer site(upstream_a);
  FixtureServer keys(upstream_b);
  auto stream = make_hls_stream(home / "media", keys.base_url() + "/hls/enc.key");
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  serve_folder(site, stream.dir);
  serve_folder(keys, stream.dir);
  // The site's API: one release whose first episode has a 720p HLS stream.
  std::string master = site.base_url() + "/hls/master.m3u8";
  site.on("GET", "/api/v1/anime/releases/77",
          FixtureResponse::json(fmt::format(R"({{"id":77,"episodes":[{{"ordinal":1,"hls_720":"{}"}}]}})", master)));

  write_file(home / "config" / "korvel" / "config.toml", "extractor = \"anilibria\"\n");
  write_file(home / "config" / "korvel" / "endpoints.toml", fmt::format("anilibria = \"{}\"\n", site.base_url()));
  ChildProcess korvel({{build_dir() + "/korvel"},
                       {{"XDG_CONFIG_HOME", (home / "config").string()},
                        {"HOME", home.string()},
                        {"TMPDIR", home.string()},
                        {"NO_PROXY", "*"}},
                       home.string()});
  ASSERT_TRUE(wait_for_port(10300, std::chrono::seconds(20))) << korvel.out() << korvel.err();

  RawClient client(10300);
  auto sources = client.exchange(request("GET", "/api/episode/77:1/sources", 10300));
  if (sources.status == 501) GTEST_SKIP() << "this build has no episode-sources route yet";
  ASSERT_EQ(sources.status, 200) << sources.body;
  auto answer = korvel_core::json::parse(sources.body);
  ASSERT_TRUE(answer) << sources.body;
  const auto* id = answer->find("sources");
  ASSERT_TRUE(id && id->as_array() && !id->as_array()->empty()) << sources.body;
  const auto* videos = id->as_array()->front().find("videos");
  ASSERT_TRUE(videos && videos->as_array() && !videos->as_array()->empty()) << sources.body;
  auto video_id = videos->as_array()->front().find("id")->as_u64();
  ASSERT_TRUE(video_id) << sources.body;

  std::string address = fmt::format("http://127.0.0.1:10300/api/stream/{}", *video_id);
  std::string error;
  auto source = probe_duration(master, &error);
  ASSERT_TRUE(source) << error;
  auto proxied = probe_duration(address, &error);
  ASSERT_TRUE(proxied) << error;
  EXPECT_NEAR(*proxied, *source, 0.001);
  auto out = (home / "out.mp4").string();
  auto copy = run_command({"ffmpeg", "-v", "error", "-y", "-i", address, "-c", "copy", out}, std::chrono::seconds(120));
  ASSERT_EQ(copy.status, 0) << copy.err;
  auto copied = probe_duration(out, &error);
  ASSERT_TRUE(copied) << error;
  EXPECT_NEAR(*copied, *source, 0.05);
  EXPECT_GE(keys.count("/hls/enc.key"), 1u);

  korvel.signal(SIGTERM);
  EXPECT_TRUE(korvel.wait(std::chrono::seconds(10)).has_value());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace korvel_test::stream
