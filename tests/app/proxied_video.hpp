// The whole program serving one HLS video through its stream proxy: a site fixture whose episode
// has an encrypted HLS stream, the running server, and the video's proxy address. For tests that
// run inside a network namespace (the proxy fetches only public-looking addresses).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/server/media/stream_hls_fixture.hpp"
#include "tests/server/media/stream_netns.hpp"
#include "tests/server/support/raw_http.hpp"

namespace korvel_test::stream {

struct ProxiedVideo {
  std::unique_ptr<ChildProcess> korvel;
  std::string master;   // the upstream's master playlist
  std::string address;  // "http://127.0.0.1:10300/api/stream/{id}"
  std::string error;    // why there is no video; empty when there is one
  bool unsupported = false;  // this build has no episode-sources route
};

// Makes the stream in `home`/media, serves it from `site` (the key from `keys`) and starts the
// program with `site` as its AniLibria, then registers the episode's video.
inline ProxiedVideo start_proxied_video(const std::filesystem::path& home, FixtureServer& site, FixtureServer& keys) {
  ProxiedVideo out;
  auto stream = make_hls_stream(home / "media", keys.base_url() + "/hls/enc.key");
  if (!stream.error.empty()) {
    out.error = stream.error;
    return out;
  }
  serve_folder(site, stream.dir);
  serve_folder(keys, stream.dir);
  // The site's API: one release whose first episode has a 720p HLS stream.
  out.master = site.base_url() + "/hls/master.m3u8";
  site.on("GET", "/api/v1/anime/releases/77",
          FixtureResponse::json(fmt::format(R"({{"id":77,"episodes":[{{"ordinal":1,"hls_720":"{}"}}]}})", out.master)));
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  write(home / "config" / "korvel" / "config.toml", "extractor = \"anilibria\"\n");
  write(home / "config" / "korvel" / "endpoints.toml", fmt::format("anilibria = \"{}\"\n", site.base_url()));
  out.korvel = std::make_unique<ChildProcess>(ChildProcess::Options{{build_dir() + "/korvel"},
                                                                    {{"XDG_CONFIG_HOME", (home / "config").string()},
                                                                     {"HOME", home.string()},
                                                                     {"TMPDIR", home.string()},
                                                                     {"NO_PROXY", "*"}},
                                                                    home.string()});
  if (!wait_for_port(10300, std::chrono::seconds(20))) {
    out.error = "the server did not start: " + out.korvel->out() + out.korvel->err();
    return out;
  }
  RawClient client(10300);
  auto sources = client.exchange(request("GET", "/api/episode/77:1/sources", 10300));
  if (sources.status == 501) {
    out.unsupported = true;
    return out;
  }
  auto answer = korvel_core::json::parse(sources.body);
  const korvel_core::json::Value* list = answer ? answer->find("sources") : nullptr;
  const korvel_core::json::Value* videos =
      list && list->as_array() && !list->as_array()->empty() ? list->as_array()->front().find("videos") : nullptr;
  auto id = videos && videos->as_array() && !videos->as_array()->empty()
                ? videos->as_array()->front().find("id")->as_u64()
                : std::nullopt;
  if (sources.status != 200 || !id) {
    out.error = fmt::format("episode sources answered {}: {}", sources.status, sources.body);
    return out;
  }
  out.address = fmt::format("http://127.0.0.1:10300/api/stream/{}", *id);
  return out;
}

}  // namespace korvel_test::stream
