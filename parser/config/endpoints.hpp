// Addresses of the outside services: built in, and replaceable by an optional endpoints.toml in
// the configuration folder (a table of service name to address, or to a list of addresses).
//
//   hdrezka = "http://127.0.0.1:18080"
//   shikimori = ["https://a", "https://b", "https://c", "https://d", "https://e"]
//
// Unless a member says otherwise an address is a scheme ("http" or "https") and a host with an
// optional port, with no path and no trailing slash; paths are appended to it directly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "core/error.hpp"

namespace korvel_parser::endpoints {

struct Endpoints {
  // The catalogue's five mirrors, in the order a walk tries them.
  std::vector<std::string> shikimori = {"https://shikimori.one", "https://shikimori.me", "https://shiki.one",
                                        "https://shikimori.io", "https://shikimori.org"};
  std::string animego = "https://animego.org";
  // The site; its API is this followed by "/api/v1".
  std::string anilibria = "https://aniliberty.top";
  // The API's origin; requests go to this followed by "/v1".
  std::string animevost_api = "https://api.animetop.info";
  std::string sameband = "https://sameband.studio";
  // The site, as the extractor describes itself, and the API it reads.
  std::string yummy_anime = "https://yummyanime.tv";
  std::string yummy_anime_api = "https://api.yani.tv";
  // The web site, the API's origin (requests go to this followed by "/api"), the site the
  // Animelib player runs on, the site's mirror (where the sign-in window goes when the site
  // shows a block page), and the three built-in video servers, each ending in "/".
  std::string anilib_me = "https://anilib.me";
  std::string anilib_me_api = "https://api.cdnlibs.org";
  std::string anilib_me_player = "https://anilib.me";
  std::string anilib_me_mirror = "https://v2.animelib.org";
  std::vector<std::string> anilib_me_video_servers = {"https://video1.cdnlibs.org/", "https://video2.cdnlibs.org/",
                                                      "https://video3.cdnlibs.org/"};
  std::string hdrezka = "https://rezka.ag";
  // The skip-times service the page asks for opening intervals.
  std::string skip_times = "https://api.aniskip.com";
  // The two hosts of the update service, the download host first; the updater asks each for
  // "/updater/latest.json".
  std::vector<std::string> updater = {"https://dl.korvel.app:8443", "https://korvel.app"};

  bool operator==(const Endpoints&) const = default;
};
BOOST_DESCRIBE_STRUCT(Endpoints, (),
                      (shikimori, animego, anilibria, animevost_api, sameband, yummy_anime, yummy_anime_api, anilib_me,
                       anilib_me_api, anilib_me_player, anilib_me_mirror, anilib_me_video_servers, hdrezka, skip_times, updater))

// Reads the text of endpoints.toml over the built-in addresses: a service it leaves out keeps its
// built-in address. An unknown service name, a value of the wrong kind, a list of the wrong length
// or an address of the wrong form fails with "{name}: {message} at line {l} column {c}".
korvel_core::Result<Endpoints> parse_endpoints_toml(std::string_view text);

// The built-in addresses when the file does not exist; else the file read as above. Errors:
// "read {path}" or "parse TOML at {path}", caused by the underlying error.
korvel_core::Result<Endpoints> load_endpoints_from(const std::filesystem::path& path);
// load_endpoints_from(config_dir() joined with "endpoints.toml").
korvel_core::Result<Endpoints> load_endpoints();

// The addresses in use by this process: the built-in ones until `install` replaces them, which
// start-up does once, before the services are built.
std::shared_ptr<const Endpoints> current();
void install(Endpoints endpoints);

}  // namespace korvel_parser::endpoints
