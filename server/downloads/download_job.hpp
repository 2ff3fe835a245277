// One episode download from its queued record to a finished MP4 file in the user's downloads.
//
// The record goes resolving (the episode's sources, as the episode-sources route resolves them),
// downloading (the playlist, its keys, init sections and segments, or the direct file, into a
// working folder of its own), muxing (the stream copy into MP4), then done with the file's path,
// or failed with a readable error. The file appears under its name only whole; the working
// folder is removed either way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/net/http_client.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/api/downloads.hpp"
#include "server/downloads/download_fetch.hpp"

namespace boost::asio {
class thread_pool;
}
namespace korvel_parser::player {
class Registry;
}
namespace korvel_server::state {
class AppState;
}

namespace korvel_server::download {

using ClientMaker = std::function<korvel_core::Result<korvel_parser::HttpClient>(const std::map<std::string, std::string>&)>;

struct JobOptions {
  FetchOptions fetch;
  // The client of one download, from the video's headers (none for keys and init sections).
  ClientMaker client;  // empty: upstream_client
  const korvel_parser::player::Registry* players = nullptr;  // empty: the built-in players
};

// The video of the record's episode: the site's source whose title is the record's dub (the
// first source when the dub is empty), resolved into videos; of those, the lowest quality that
// reaches the record's quality, else the highest (0 asks for the highest).
boost::asio::awaitable<korvel_core::Result<korvel_parser::Video>> resolve_episode_video(
    std::shared_ptr<state::AppState> state, api::DownloadRecord record, const korvel_parser::player::Registry& players);

// Runs the download of the queued record `id` to its end. Never fails: the outcome is the record's.
boost::asio::awaitable<void> download_job(std::shared_ptr<state::AppState> state, std::uint64_t id,
                                          boost::asio::thread_pool& blocking, JobOptions options = {});

}  // namespace korvel_server::download
