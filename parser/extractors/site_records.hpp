// What the site extractors and the video-host players hand back: search hits, airing titles, a
// title with its episodes, an episode's sources, their streams and subtitle tracks. The same JSON
// form is answered to the page and kept as the metadata cache's value text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "core/json/record.hpp"

namespace korvel_parser {

// How an extractor obtained a source (also how a whole extractor works).
BOOST_DEFINE_ENUM_CLASS(SourceKind, Api, Ssr)

// The kind of stream behind a video's address. On the wire in lower case ("hls",
// `json::enum_text`); in text meant for people by the enumerator's name ("Hls", `json::enum_name`).
BOOST_DEFINE_ENUM_CLASS(StreamKind, Hls, Dash, Direct, Mpd)
constexpr korvel_core::json::EnumOptions json_options(const StreamKind*) {
  return {.texts = "hls dash direct mpd"};
}

struct Meta {
  std::optional<std::string> poster;  // absolute address
  std::optional<std::string> description;
  std::optional<std::int32_t> year;
  std::vector<std::string> genres;  // as the site writes them, in its order

  bool operator==(const Meta&) const = default;
};
BOOST_DESCRIBE_STRUCT(Meta, (), (poster, description, year, genres))

// One hit of a title search on the current site.
struct Search {
  std::string id;  // opaque; only the extractor that made it reads it
  std::string title;
  Meta meta;

  bool operator==(const Search&) const = default;
};
BOOST_DESCRIBE_STRUCT(Search, (), (id, title, meta))

// One currently airing title: the same members and the same JSON form as a search hit.
struct Ongoing {
  std::string id;
  std::string title;
  Meta meta;

  bool operator==(const Ongoing&) const = default;
};
BOOST_DESCRIBE_STRUCT(Ongoing, (), (id, title, meta))

struct Subtitle {
  std::string url;
  std::string label;
  std::string lang;  // empty when the site gives none

  bool operator==(const Subtitle&) const = default;
};
BOOST_DESCRIBE_STRUCT(Subtitle, (), (url, label, lang))
constexpr korvel_core::json::RecordOptions json_options(const Subtitle*) { return {.defaults = "lang"}; }

// One stream of a source.
struct Video {
  std::string url;
  std::uint32_t quality = 0;  // vertical resolution in lines
  StreamKind type = StreamKind::Hls;
  std::map<std::string, std::string> headers;  // every request for the stream carries them
  std::vector<Subtitle> subtitles;

  bool operator==(const Video&) const = default;
};
BOOST_DESCRIBE_STRUCT(Video, (), (url, quality, type, headers, subtitles))
constexpr korvel_core::json::RecordOptions json_options(const Video*) { return {.defaults = "subtitles"}; }

// One playable source of an episode. With `videos` empty, `url` is what a video-host player
// resolves; otherwise `url` is only carried along.
struct Source {
  std::string id;
  std::string title;
  std::string url;
  SourceKind type = SourceKind::Api;
  std::vector<Video> videos;  // left out of the JSON form when empty

  bool operator==(const Source&) const = default;
};
BOOST_DESCRIBE_STRUCT(Source, (), (id, title, url, type, videos))
constexpr korvel_core::json::RecordOptions json_options(const Source*) {
  return {.defaults = "videos", .omit_empty = "videos"};
}

struct Episode {
  std::string id;  // opaque; what the same extractor's `sources` takes
  std::string title;
  std::uint32_t num = 0;
  std::vector<Source> sources;  // empty when they come later through `sources`

  bool operator==(const Episode&) const = default;
};
BOOST_DESCRIBE_STRUCT(Episode, (), (id, title, num, sources))

// One title with its episodes.
struct Anime {
  std::string id;
  std::string title;
  std::string description;  // empty when the site gives none
  std::string poster;       // empty when the site gives none
  std::vector<Episode> episodes;

  bool operator==(const Anime&) const = default;
};
BOOST_DESCRIBE_STRUCT(Anime, (), (id, title, description, poster, episodes))

}  // namespace korvel_parser
