/*
 * Turns the text of an HLS media playlist into lists of addresses to fetch and a playlist that
 * names local files. The text is walked twice: the first pass cuts it into trimmed lines and looks
 * for an initialisation section, the second rewrites line by line. Two passes are needed because
 * the fallback extension of the very first segment depends on a tag that may stand anywhere. Names
 * gives repeated addresses one shared file, and the first address that cannot be fetched over http
 * or https ends the whole plan with an error.
 */
#include "server/downloads/download_plan.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

#include "parser/text/regex.hpp"
#include "parser/net/whatwg_url.hpp"
#include "server/downloads/download.hpp"

namespace korvel_server::download {
namespace {

using korvel_core::fail;
using korvel_parser::regex::trim_white_space;

// Compared with an extension already in lower case and without its dot, so entries must be written
// that way.
constexpr std::array<std::string_view, 20> media_extensions = {
    "ts", "m2t", "m2ts", "mts", "mpg", "mpeg", "mpegts", "m4s", "mp4", "m4a",
    "m4v", "mov", "cmfv", "cmfa", "fmp4", "aac", "ac3", "eac3", "ec3", "mp3"};

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Files by address, each address once, named in the order first seen.
class Names {
 public:
  Names(std::vector<FetchItem>& items) : items_(items) {}
  // The returned reference points into the vector and holds only until the next new address is
  // added to the same list, so callers use it at once.
  template <class MakeName>
  const std::string& file_for(const std::string& url, MakeName make_name) {
    auto found = index_.find(url);
    if (found != index_.end()) return items_[found->second].file;
    // Stores a position, not a pointer, since the vector may move its items as it grows. The
    // position is also the number passed to make_name: addresses A, B, A get 0, 1 and 0 again.
    index_.emplace(url, items_.size());
    items_.push_back(FetchItem{url, make_name(items_.size())});
    return items_.back().file;
  }

 private:
  std::vector<FetchItem>& items_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Index 0 has no number and index 1 gets 2, so the names run key.bin, key-2.bin, key-3.bin.
std::string numbered(std::string_view stem, std::size_t index) {
  return index == 0 ? fmt::format("{}.bin", stem) : fmt::format("{}-{}.bin", stem, index + 1);
}

// The line with the value of its first `URI="..."` (found as quoted_attribute finds it) replaced.
std::string replace_uri(std::string_view line, const std::string& file) {
  constexpr std::string_view needle = "URI=\"";
  // Neither search is checked for failure: call this only for a line in which quoted_attribute has
  // found a URI. Both quotes are kept, the opening one at the end of the first piece and the
  // closing one at the start of the last.
  std::size_t at = line.find(needle);
  std::size_t from = at + needle.size();
  std::size_t close = line.find('"', from);
  return fmt::format("{}{}{}", line.substr(0, from), file, line.substr(close));
}

}  // namespace

std::string segment_extension(std::string_view url, bool fragmented) {
  auto parsed = korvel_parser::url::parse_web_url(url);
  if (parsed && !parsed->path.empty()) {
    std::string_view last = parsed->path.back();
    std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos) {
      std::string ext;
      for (char c : last.substr(dot + 1)) ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      for (std::string_view known : media_extensions)
        if (ext == known) return "." + ext;
    }
  }
  return fragmented ? ".m4s" : ".ts";
}

korvel_core::Result<MediaPlan> plan_media_playlist(std::string_view text, std::string_view playlist_url) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // One past the size ends the loop after the last line. A text that ends in a line break still
    // yields one empty line, which is dropped below.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte-order mark
    lines.push_back(trim_white_space(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  bool fragmented = false;
  for (std::string_view line : lines) fragmented = fragmented || line.starts_with("#EXT-X-MAP:");

  MediaPlan plan;
  // These write straight into the vectors of plan, so plan must not be moved before the loop is
  // done.
  Names segments(plan.segments), keys(plan.keys), maps(plan.maps);
  std::string out;
  // The remux only reads a playlist that says what it is.
  if (lines.empty() || !lines.front().starts_with("#EXTM3U")) out += "#EXTM3U\n";
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    if (!line.starts_with('#')) {
      std::string url = resolve_url(playlist_url, line);
      if (!is_http(url)) return fail(fmt::format("segment address `{}` is not http or https", url));
      // The number is the count of distinct addresses so far, padded to five digits: the
      // thirteenth is seg00012. A repeated address skips this call and gets its earlier name.
      const std::string& file = segments.file_for(url, [&](std::size_t i) {
        return fmt::format("seg{:05}{}", i, segment_extension(url, fragmented));
      });
      out += file;
    } else if (line.starts_with("#EXT-X-KEY:") || line.starts_with("#EXT-X-MAP:")) {
      bool key = line.starts_with("#EXT-X-KEY:");
      std::string_view attributes = line.substr(line.find(':') + 1);
      auto uri = quoted_attribute(attributes, "URI");
      if (!uri) {
        out += line;  // METHOD=NONE
      } else {
        std::string url = resolve_url(playlist_url, *uri);
        if (url.starts_with("data:")) {
          out += line;
        } else if (!is_http(url)) {
          return fail(fmt::format("{} address `{}` is not http or https", key ? "key" : "init section", url));
        } else {
          // Keys and sections are numbered apart, so the first of each goes without a number.
          Names& names = key ? keys : maps;
          const std::string& file =
              names.file_for(url, [&](std::size_t i) { return numbered(key ? "key" : "map", i); });
          out += replace_uri(line, file);
        }
      }
    } else {
      out += line;
    }
    out += '\n';
  }
  // An empty text, or one of tags alone, ends here.
  if (plan.segments.empty()) return fail("media playlist has no segments");
  plan.local_playlist = std::move(out);
  return plan;
}

}  // namespace korvel_server::download
