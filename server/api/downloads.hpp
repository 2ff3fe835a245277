// Bodies and answers of the download routes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel_server::api {

// One episode of a download request.
struct EpisodeSpec {
  std::string id;  // the episode's id on the site
  std::uint32_t num = 0;
  std::string dub;  // title of the source to download
  std::uint32_t quality = 0;  // 0 when none is named

  bool operator==(const EpisodeSpec&) const = default;
};
BOOST_DESCRIBE_STRUCT(EpisodeSpec, (), (id, num, dub, quality))
constexpr korvel_core::json::RecordOptions json_options(const EpisodeSpec*) {
  return {.defaults = "num dub quality"};
}

// Queue downloads of episodes of one title of one site.
struct StartDownload {
  std::string source;  // extractor name
  std::string title_id;
  std::string title;  // names the output file
  std::uint32_t season = 0;  // read and checked, not kept
  std::vector<EpisodeSpec> episodes;

  bool operator==(const StartDownload&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartDownload, (), (source, title_id, title, season, episodes))
constexpr korvel_core::json::RecordOptions json_options(const StartDownload*) {
  return {.defaults = "title_id season"};
}

BOOST_DEFINE_ENUM_CLASS(DownloadState, queued, resolving, downloading, muxing, done, failed)

// One queued download.
struct DownloadRecord {
  std::uint64_t id = 0;
  std::string source;
  std::string title_id;
  std::string title;
  std::string episode_id;
  std::uint32_t episode_num = 0;
  std::string dub;
  std::uint32_t quality = 0;
  DownloadState state = DownloadState::queued;
  std::uint32_t segs_done = 0;
  std::uint32_t segs_total = 0;  // 0 until known
  std::uint64_t size_bytes = 0;
  std::string file_path;  // empty until known
  std::string error;      // empty unless failed
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch

  bool operator==(const DownloadRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(DownloadRecord, (), (id, source, title_id, title, episode_id, episode_num, dub, quality,
                                           state, segs_done, segs_total, size_bytes, file_path, error,
                                           created_at))

// The order of the download list: by `created_at`, then by `id`.
void sort_for_listing(std::vector<DownloadRecord>& records);

// {"ids":[...],"ok":true}
korvel_core::json::Value start_answer(std::span<const std::uint64_t> ids);

// {"jobs":[...]}: one object per record, in the order given.
korvel_core::json::Value download_list_answer(std::span<const DownloadRecord> records);

}  // namespace korvel_server::api
