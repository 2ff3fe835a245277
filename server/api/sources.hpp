// The episode-sources answer, which names registered videos and subtitle positions instead of
// upstream addresses and headers, and the query of the title search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_server::api {

struct SubtitleView {
  std::uint64_t index = 0;  // position in the registered video's tracks, from 0
  std::string label;
  std::string lang;

  bool operator==(const SubtitleView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SubtitleView, (), (index, label, lang))

struct VideoView {
  std::uint32_t id = 0;  // the stream proxy's number for the video
  std::uint32_t quality = 0;
  korvel_parser::StreamKind type = korvel_parser::StreamKind::Hls;
  std::vector<SubtitleView> subs;

  bool operator==(const VideoView&) const = default;
};
BOOST_DESCRIBE_STRUCT(VideoView, (), (id, quality, type, subs))

struct SourceView {
  std::string id;
  std::string title;
  std::string url;
  std::vector<VideoView> videos;  // highest quality first

  bool operator==(const SourceView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SourceView, (), (id, title, url, videos))

struct EpisodeSources {
  std::vector<SourceView> sources;  // the sources that kept a playable video
  std::uint64_t failed = 0;         // the sources that kept none

  bool operator==(const EpisodeSources&) const = default;
};
BOOST_DESCRIBE_STRUCT(EpisodeSources, (), (sources, failed))

// The query string of the title search.
struct SearchQuery {
  std::optional<std::string> q;

  bool operator==(const SearchQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(SearchQuery, (), (q))

}  // namespace korvel_server::api
