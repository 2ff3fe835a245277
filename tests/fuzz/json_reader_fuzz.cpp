// libFuzzer target for the JSON reader: any input must be read or refused without a crash, a hang
// or a leak, errors must carry a position inside the text, and whatever reads must write back to
// text that reads again as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace fz {

namespace json = korvel_core::json;

enum class Kind { Hls, Dash, Direct, Mpd };
BOOST_DESCRIBE_ENUM(Kind, Hls, Dash, Direct, Mpd)
constexpr json::EnumOptions json_options(const Kind*) {
  // The texts stand in the order of the enumerators. The alias is a second spelling for reading
  // only: "m3u8" reads as Hls and is written back as "hls".
  return {.texts = "hls dash direct mpd", .aliases = "m3u8=Hls"};
}

struct Sub {
  std::string url;
  std::string label;
  std::string lang;
  bool operator==(const Sub&) const = default;
};
BOOST_DESCRIBE_STRUCT(Sub, (), (url, label, lang))
constexpr json::RecordOptions json_options(const Sub*) { return {.defaults = "lang"}; }

struct Video {
  std::string url;
  std::uint32_t quality = 0;
  Kind type = Kind::Hls;
  std::map<std::string, std::string> headers;
  std::vector<Sub> subtitles;
  std::optional<float> score;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool operator==(const Video&) const = default;
};
BOOST_DESCRIBE_STRUCT(Video, (), (url, quality, type, headers, subtitles, score, pairs))
constexpr json::RecordOptions json_options(const Video*) {
  // pairs has to be in both lists: when empty it is left out of the written text, and that text
  // must then read again without it.
  return {.defaults = "subtitles pairs", .omit_empty = "pairs"};
}

// Integers of several widths and signs, so that one number can fit some members and overflow
// others: 300 suits b but not a. With every member defaulted, even {} reads.
struct Numbers {
  std::uint8_t a = 0;
  std::int32_t b = 0;
  std::int64_t c = 0;
  std::uint64_t d = 0;
  double e = 0;
  bool f = false;
  std::optional<std::vector<std::int64_t>> g;
  bool operator==(const Numbers&) const = default;
};
BOOST_DESCRIBE_STRUCT(Numbers, (), (a, b, c, d, e, f, g))
constexpr json::RecordOptions json_options(const Numbers*) { return {.defaults = "*"}; }

struct Inner {
  std::uint32_t version = 1;
  std::vector<Video> entries;
  bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (version, entries))
constexpr json::RecordOptions json_options(const Inner*) { return {.defaults = "version"}; }

// Flattening puts version and entries on the same level as mode and extra, so one object's keys
// are shared out between two records.
struct Outer {
  Kind mode = Kind::Hls;
  Inner inner;
  json::Value extra;
  bool operator==(const Outer&) const = default;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (mode, inner, extra))
constexpr json::RecordOptions json_options(const Outer*) {
  return {.defaults = "mode extra", .flatten = "inner"};
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Succeeds only if the value reads and finish accepts what follows it. out is assigned on success
// alone, and a refusal has its error checked here, so callers need only look at the result.
template <class T>
bool read(std::string_view text, T& out) {
  json::detail::Parser p(text);
  T v{};
  if (json::Codec<T>::read(p, v) && p.finish()) {
    out = std::move(v);
    return true;
  }
  const json::ReadError e = p.take_error();
  check(!e.message.empty());
  // Lines count from 1, but column 0 is allowed: for an empty text it is the only column that
  // passes.
  check(e.line >= 1 && e.column <= text.size());
  (void)e.detail();
  return false;
}

template <class T>
std::string write(const T& v, bool pretty = false) {
  std::string out;
  json::Writer w(out, pretty);
  json::Codec<T>::write(w, v);
  return out;
}

// Read, write, read again: the same value and the same text.
template <class T>
void round_trip(std::string_view text) {
  T first;
  // A refused input ends here, its error already checked by read.
  if (!read(text, first)) return;
  // The input itself is no measure, as its spacing, key order or aliases may differ from what the
  // writer gives. The first written text is the reference for everything below.
  const std::string again = write(first);
  T second;
  check(read(again, second));
  check(write(second) == again);
  T third;
  // The indented form must hold the same value, so writing it compactly again has to give the
  // reference text.
  check(read(write(first, true), third));
  check(write(third) == again);
}

}  // namespace fz

// The same bytes are tried as each type, since a text seldom suits them all: "hls" in quotes reads
// as a Value and as a Kind but is refused as a record, which exercises the error path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fz::round_trip<korvel_core::json::Value>(text);
  fz::round_trip<fz::Video>(text);
  fz::round_trip<std::vector<fz::Video>>(text);
  fz::round_trip<fz::Numbers>(text);
  fz::round_trip<fz::Outer>(text);
  fz::round_trip<fz::Kind>(text);
  fz::round_trip<std::map<std::string, std::optional<double>>>(text);
  return 0;
}
