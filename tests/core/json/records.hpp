// Records shaped like the program's own, for the JSON core's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace jt {

namespace json = korvel_core::json;

// No json_options goes with this record, so `on` has to be given: the `= false` only fills a
// freshly made object, and `{}` is refused with a missing field.
struct DebugMode {
  bool on = false;
  bool operator==(const DebugMode&) const = default;
};
// A member left out of this list is invisible to code that walks the description. The order counts
// too: it gives the positions of the array form, so `[true]` fills `on`, and the order of the keys
// to_json writes unless `sorted` is set.
BOOST_DESCRIBE_STRUCT(DebugMode, (), (on))

enum class StreamKind { Hls, Dash, Direct, Mpd };
// The texts in json_options pair with these enumerators by position, so a new kind goes in the
// same place in both. The pointer parameter there is unnamed: it only selects the overload, and
// nothing is read through it.
BOOST_DESCRIBE_ENUM(StreamKind, Hls, Dash, Direct, Mpd)
constexpr json::EnumOptions json_options(const StreamKind*) { return {.texts = "hls dash direct mpd"}; }

enum class SourceKind { Api, Ssr };
BOOST_DESCRIBE_ENUM(SourceKind, Api, Ssr)

struct Subtitle {
  std::string url;
  std::string label;
  std::string lang;
  bool operator==(const Subtitle&) const = default;
};
// `lang` is listed under defaults, so a subtitle without it keeps the empty string; `url` and
// `label` have no such fallback.
BOOST_DESCRIBE_STRUCT(Subtitle, (), (url, label, lang))
constexpr json::RecordOptions json_options(const Subtitle*) { return {.defaults = "lang"}; }

struct Video {
  std::string url;
  std::uint32_t quality = 0;
  StreamKind type = StreamKind::Hls;
  std::map<std::string, std::string> headers;
  std::vector<Subtitle> subtitles;
  bool operator==(const Video&) const = default;
};
// Of the two containers only `subtitles` is listed under defaults, so `headers` has to be present
// even when there are none.
BOOST_DESCRIBE_STRUCT(Video, (), (url, quality, type, headers, subtitles))
constexpr json::RecordOptions json_options(const Video*) { return {.defaults = "subtitles"}; }

struct Source {
  std::string id;
  std::string title;
  std::string url;
  SourceKind type = SourceKind::Api;
  std::vector<Video> videos;
  bool operator==(const Source&) const = default;
};
BOOST_DESCRIBE_STRUCT(Source, (), (id, title, url, type, videos))
constexpr json::RecordOptions json_options(const Source*) {
  // `videos` needs both entries: a list dropped on writing because it is empty must also be
  // allowed to be missing on reading, or a source without videos would not survive a round trip.
  // Designated initializers must follow the order of the fields in RecordOptions.
  return {.defaults = "videos", .omit_empty = "videos"};
}

struct Episode {
  std::string id;
  std::string title;
  std::uint32_t num = 0;
  std::vector<Source> sources;
  bool operator==(const Episode&) const = default;
};
BOOST_DESCRIBE_STRUCT(Episode, (), (id, title, num, sources))

struct Anime {
  std::string id;
  std::string title;
  std::string description;
  std::string poster;
  // The deepest nesting here, down through sources and videos to subtitles. Equality compares the
  // whole tree, and vectors compare in order, so reordered episodes make two records unequal.
  std::vector<Episode> episodes;
  bool operator==(const Anime&) const = default;
};
BOOST_DESCRIBE_STRUCT(Anime, (), (id, title, description, poster, episodes))

struct Meta {
  std::optional<std::string> poster;
  std::optional<std::string> description;
  std::optional<std::int32_t> year;
  std::vector<std::string> genres;
  bool operator==(const Meta&) const = default;
};
BOOST_DESCRIBE_STRUCT(Meta, (), (poster, description, year, genres))

// One member of every number type, for the type and range messages.
struct Numbers {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  std::int32_t e = 0;
  std::int64_t f = 0;
  float g = 0;
  double h = 0;
  bool operator==(const Numbers&) const = default;
};
// With `*` a missing member keeps its initializer, so an input can hold just the one number under
// test, for example 256 for the uint8_t, whose largest value is 255.
BOOST_DESCRIBE_STRUCT(Numbers, (), (a, b, c, d, e, f, g, h))
constexpr json::RecordOptions json_options(const Numbers*) { return {.defaults = "*"}; }

struct Genre {
  std::uint64_t id = 0;
  std::string name;
  std::string russian;
  std::string kind;
  bool operator==(const Genre&) const = default;
};
BOOST_DESCRIBE_STRUCT(Genre, (), (id, name, russian, kind))

struct CatalogItem {
  std::uint64_t id = 0;
  std::string name;
  std::string russian;
  std::string title;
  std::string poster;
  std::string poster_full;
  std::optional<std::string> kind;
  // A float rounds most decimals: 8.7 read here equals 8.7f but not the double 8.7, so compare it
  // with float literals.
  std::optional<float> score;
  std::optional<std::string> status;
  std::uint32_t episodes = 0;
  std::uint32_t episodes_aired = 0;
  std::optional<std::int32_t> year;
  bool operator==(const CatalogItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogItem, (),
                      (id, name, russian, title, poster, poster_full, kind, score, status, episodes,
                       episodes_aired, year))

// The listing's item at the top level, then the details' own members.
struct CatalogDetails {
  // Flattened, so `summary` is not a key of its own. Both sets of keys share one object and must
  // stay disjoint, as they are now; a `title` added below would collide with the item's.
  CatalogItem summary;
  std::string description;
  std::vector<Genre> genres;
  std::vector<std::string> english;
  std::optional<std::uint32_t> duration;
  std::string url;
  bool operator==(const CatalogDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogDetails, (), (summary, description, genres, english, duration, url))
constexpr json::RecordOptions json_options(const CatalogDetails*) { return {.flatten = "summary"}; }

struct CatalogPage {
  std::vector<CatalogItem> items;
  std::uint32_t page = 0;
  bool has_next = false;
  bool operator==(const CatalogPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogPage, (), (items, page, has_next))

enum class ImportMode { Merge, Replace };
BOOST_DESCRIBE_ENUM(ImportMode, Merge, Replace)
constexpr json::EnumOptions json_options(const ImportMode*) { return {.texts = "merge replace"}; }

struct Export {
  // Stays 1 when the key is missing, since `version` is defaulted. `entries` is not, so an export
  // has to carry its list even when it is empty.
  std::uint32_t version = 1;
  std::int64_t exported_at = 0;
  std::vector<Genre> entries;
  bool operator==(const Export&) const = default;
};
BOOST_DESCRIBE_STRUCT(Export, (), (version, exported_at, entries))
constexpr json::RecordOptions json_options(const Export*) { return {.defaults = "version exported_at"}; }

struct ImportBody {
  ImportMode mode = ImportMode::Merge;
  Export data;
  bool operator==(const ImportBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportBody, (), (mode, data))
constexpr json::RecordOptions json_options(const ImportBody*) {
  // Flattening puts the keys of Export beside `mode`, and Export keeps its own defaults:
  // `{"entries":[]}` reads as Merge, version 1, exported_at 0 and no entries.
  return {.defaults = "mode", .flatten = "data"};
}

struct EpisodeEvent {
  std::uint64_t id = 0;
  std::string title;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::int64_t at = 0;
  bool operator==(const EpisodeEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(EpisodeEvent, (), (id, title, from, to, at))

struct Inbox {
  std::vector<EpisodeEvent> events;
  std::uint32_t unread = 0;
  bool operator==(const Inbox&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inbox, (), (events, unread))

enum class FrameGenEngine { Rife };
BOOST_DESCRIBE_ENUM(FrameGenEngine, Rife)
constexpr json::EnumOptions json_options(const FrameGenEngine*) {
  // `motion` is a second spelling that reads as Rife. `expected` supplies the list shown for an
  // unknown text, so the message names both `motion` and `rife`.
  return {.texts = "rife", .aliases = "motion=Rife", .expected = "motion rife"};
}

enum class GpuBackend { Auto, TensorRt, DirectML, Cpu };
BOOST_DESCRIBE_ENUM(GpuBackend, Auto, TensorRt, DirectML, Cpu)

struct FrameGenConfig {
  bool enabled = false;
  FrameGenEngine engine = FrameGenEngine::Rife;
  std::uint32_t multiplier = 2;
  bool operator==(const FrameGenConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(FrameGenConfig, (), (enabled, engine, multiplier))
constexpr json::RecordOptions json_options(const FrameGenConfig*) { return {.defaults = "*"}; }

struct UpscalerConfig {
  // Starts as true, unlike the flag in FrameGenConfig, so leaving the key out switches this on.
  bool enabled = true;
  GpuBackend gpu_backend = GpuBackend::Auto;
  std::uint32_t scale = 2;
  std::vector<std::string> visible_models;
  bool operator==(const UpscalerConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(UpscalerConfig, (), (enabled, gpu_backend, scale, visible_models))
constexpr json::RecordOptions json_options(const UpscalerConfig*) { return {.defaults = "*"}; }

// Optional members without a default: absent in the object form, required in the array form.
struct PlayerConfig {
  std::optional<UpscalerConfig> upscaler;
  bool hardware_decode = false;
  std::optional<std::string> audio_device;
  bool video_sync = true;
  bool show_native_button = false;
  FrameGenConfig framegen;
  bool operator==(const PlayerConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlayerConfig, (),
                      (upscaler, hardware_decode, audio_device, video_sync, show_native_button, framegen))
constexpr json::RecordOptions json_options(const PlayerConfig*) {
  // `upscaler` and `audio_device` are not listed: being optionals, they become nullopt when the
  // object form lacks them. A missing `framegen` takes a default-made FrameGenConfig, and a
  // missing `video_sync` means true.
  return {.defaults = "hardware_decode video_sync show_native_button framegen"};
}

struct Settings {
  // Pairs in a vector keep their order and repeated names, which the map in Video cannot.
  std::vector<std::pair<std::string, std::string>> headers;
  PlayerConfig player;
  std::string app_id = "1234567890123456789";
  bool operator==(const Settings&) const = default;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (headers, player, app_id))
constexpr json::RecordOptions json_options(const Settings*) { return {.defaults = "*"}; }

struct SearchQuery {
  // Absent and empty are different: `/api/search` gives nullopt, while `/api/search?q=` gives an
  // empty string.
  std::optional<std::string> q;
  bool operator==(const SearchQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(SearchQuery, (), (q))

struct CatalogQuery {
  std::optional<std::string> q;
  std::optional<std::string> status;
  std::optional<std::string> kind;
  std::optional<std::string> order;
  std::optional<std::string> season;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> limit;
  bool operator==(const CatalogQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogQuery, (), (q, status, kind, order, season, genre, page, limit))

struct Paged {
  std::string name;
  std::uint32_t page = 1;
  bool operator==(const Paged&) const = default;
};
BOOST_DESCRIBE_STRUCT(Paged, (), (name, page))
constexpr json::RecordOptions json_options(const Paged*) { return {.defaults = "page"}; }

struct Toggles {
  ImportMode mode = ImportMode::Merge;
  bool flag = false;
  double ratio = 0;
  // Needs no entry in defaults, since an optional may be missing from a query by itself.
  std::optional<std::int32_t> shift;
  bool operator==(const Toggles&) const = default;
};
BOOST_DESCRIBE_STRUCT(Toggles, (), (mode, flag, ratio, shift))
constexpr json::RecordOptions json_options(const Toggles*) { return {.defaults = "mode flag ratio"}; }

// A member whose key cannot be its C++ name, kept sorted on writing, checked after reading.
struct Range {
  std::uint32_t from = 0;
  std::uint32_t to_ = 0;
  bool operator==(const Range&) const = default;
};
BOOST_DESCRIBE_STRUCT(Range, (), (from, to_))
constexpr json::RecordOptions json_options(const Range*) { return {.rename = "to_=to", .sorted = true}; }
inline std::optional<std::string> json_check(const Range& r) {
  // The text returned is the complaint, and nullopt means the record holds. Equal ends pass: 3 to
  // 3 is accepted, 4 to 3 is not.
  if (r.from > r.to_) return "range ends before it begins";
  return std::nullopt;
}

// The array form refused although nothing is flattened.
struct ObjectOnly {
  std::string a;
  bool operator==(const ObjectOnly&) const = default;
};
// Without object_only this record would also read from a one-element array, as DebugMode does from
// `[true]`.
BOOST_DESCRIBE_STRUCT(ObjectOnly, (), (a))
constexpr json::RecordOptions json_options(const ObjectOnly*) { return {.object_only = true}; }

struct WithValue {
  std::string url;
  // Takes JSON of any shape. The defaulted comparison below relies on Value having an equality of
  // its own.
  json::Value extra;
  bool operator==(const WithValue&) const = default;
};
BOOST_DESCRIBE_STRUCT(WithValue, (), (url, extra))

}  // namespace jt
