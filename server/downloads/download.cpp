/*
 * Supplies the steps a download is built from: where files go and what they are called, how a
 * playlist is read and a variant chosen, how addresses are resolved, and which HTTP client fetches
 * them. A playlist's text goes through parse_master_playlist; when that yields variants,
 * pick_variant chooses one, and resolve_url can make its address absolute against the playlist's
 * own. The functions share no state and mostly answer bad input with a fallback value; only
 * upstream_client reports an error.
 */
#include "server/downloads/download.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "parser/text/regex.hpp"
#include "parser/net/whatwg_url.hpp"
#include "platform/downloads.hpp"
#include "platform/folders.hpp"
#include "server/media/stream_clients.hpp"

namespace korvel_server::download {
namespace {

namespace http_client = korvel_parser::http_client;
using korvel_parser::regex::next_char;
using korvel_parser::regex::trim_white_space;

// An unsigned 32-bit decimal number and nothing else; 0 for anything that is not one.
std::uint32_t read_bandwidth(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` with the end of the text rejects trailing characters, so "128000x" gives 0, as
  // does 4294967296, which overflows. The playlist parser reads 0 as no usable bandwidth.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Folds only ASCII letters, which is enough for header names and does not depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path output_dir() {
  if (auto downloads = korvel_platform::downloads_dir()) return korvel_platform::join_path(*downloads, "korvel");
  // Without a downloads folder, the result is relative to the process's working directory.
  return korvel_platform::join_path(".", "korvel");
}

std::filesystem::path work_root() {
  if (auto downloads = korvel_platform::downloads_dir()) return korvel_platform::join_path(*downloads, "korvel-part");
  return korvel_platform::join_path(korvel_platform::temp_dir(), "korvel-dl");
}

// Lower-cases letters and digits and turns each run of other characters into one dash: "Hello,
// World!" becomes "hello-world". Text without a letter or digit gives "untitled".
std::string slug(std::string_view text) {
  constexpr std::size_t max_chars = 60;
  std::string out;
  std::size_t chars = 0;
  // The limit counts code points, dashes included, not bytes; non-ASCII text can therefore take
  // more than 60 bytes but is never cut inside a character.
  for (std::size_t pos = 0; pos < text.size() && chars < max_chars;) {
    char32_t c = next_char(text, pos);
    if (korvel_parser::regex::is_alphanumeric(c)) {
      korvel_core::utf8::append(out, korvel_parser::regex::to_lower(c));
      ++chars;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
      ++chars;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();  // never a leading one
  if (out.empty()) return "untitled";
  return out;
}

// Title "My Show", episode 3 and dub "Studio A" give "my-show-s01e03-studio-a.mp4"; episode 0 is
// written as 01.
std::string file_name(std::string_view title, std::uint32_t episode, std::string_view dub) {
  std::string name = fmt::format("{}-s01e{:02}", slug(title), episode == 0 ? 1 : episode);
  // "untitled" is slug's answer when nothing usable is left, so an empty dub adds no suffix.
  if (std::string d = slug(dub); d != "untitled") name += "-" + d;
  return name + ".mp4";
}

PlaylistKind parse_master_playlist(std::string_view text) {
  constexpr std::string_view stream_inf = "#EXT-X-STREAM-INF:";
  std::vector<PlaylistVariant> variants;
  // The bandwidth of the last stream tag, kept until the address line it belongs to; 0 means there
  // is none.
  std::uint32_t pending = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moving past the size ends the loop after the last line, which needs no line feed. The comma
    // loop below stops the same way.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.starts_with(stream_inf)) {
      pending = 0;
      std::string_view rest = line.substr(stream_inf.size());
      for (std::size_t from = 0; from <= rest.size();) {
        std::size_t comma = rest.find(',', from);
        std::string_view piece =
            trim_white_space(rest.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        from = comma == std::string_view::npos ? rest.size() + 1 : comma + 1;
        // Testing the start of each piece keeps AVERAGE-BANDWIDTH from matching. A quoted value
        // such as CODECS="a,b" is split at its comma, but neither half starts with this name.
        if (piece.starts_with("BANDWIDTH=")) {
          pending = read_bandwidth(piece.substr(10));
          break;
        }
      }
    } else if (line.empty() || line.starts_with('#')) {
      // Blank lines and other tags leave `pending` alone, so they may stand between a stream tag
      // and its address.
      continue;
    } else {
      if (pending != 0) variants.push_back(PlaylistVariant{pending, std::string(line)});
      pending = 0;
    }
  }
  // Finding a variant is what makes a master playlist; otherwise the whole text is passed on
  // unchanged as a media playlist.
  if (variants.empty()) return MediaPlaylist{std::string(text)};
  return MasterPlaylist{std::move(variants)};
}

// Picks the variant whose estimate falls least short of `wanted`. Bandwidths 6000000 and 12000000
// give estimates 500 and 1000; for 720 the shortfalls are 220 and 0, so the second wins. An empty
// list gives none.
std::optional<PlaylistVariant> pick_variant(std::span<const PlaylistVariant> variants, std::uint32_t wanted) {
  // No estimate can reach this maximum, so the smallest shortfall belongs to the highest bandwidth
  // estimate.
  if (wanted == 0) wanted = std::numeric_limits<std::uint32_t>::max();
  const PlaylistVariant* best = nullptr;
  std::uint32_t best_shortfall = 0;
  for (const PlaylistVariant& v : variants) {
    std::uint32_t estimate = v.bandwidth / 12000;
    std::uint32_t shortfall = estimate >= wanted ? 0 : wanted - estimate;
    // The strict comparison keeps the earlier variant on a tie, so list order decides among those
    // that reach `wanted`.
    if (!best || shortfall < best_shortfall) {
      best = &v;
      best_shortfall = shortfall;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// A base path of /a/index.m3u8 with the reference seg1.ts gives /a/seg1.ts on the same host. An
// absolute reference is returned as written, and so is one that cannot be resolved, so the caller
// gets no sign of failure.
std::string resolve_url(std::string_view base, std::string_view reference) {
  if (reference.starts_with("http://") || reference.starts_with("https://")) return std::string(reference);
  auto parsed_base = korvel_parser::url::parse_web_url(base);
  if (!parsed_base) return std::string(reference);
  auto resolved = korvel_parser::url::parse_web_url(reference, &*parsed_base);
  if (!resolved) return std::string(reference);
  return resolved->href();
}

// Reads the first match only: for URI, the text URI="key.bin" gives key.bin. An empty quoted value
// gives an empty string, while a missing name or closing quote gives none.
std::optional<std::string> quoted_attribute(std::string_view text, std::string_view name) {
  std::string needle = std::string(name) + "=\"";
  std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t from = at + needle.size();
  std::size_t close = text.find('"', from);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, close - from));
}

korvel_core::Result<korvel_parser::HttpClient> upstream_client(const std::map<std::string, std::string>& headers) {
  using namespace std::chrono_literals;
  // The stream proxy's kind of client: public addresses only, redirects included, never through
  // a proxy; no overall deadline, since a whole episode takes as long as it takes.
  http_client::HttpOptions options = stream::media_client_options(10, 15s, 0ms);
  for (const auto& [name, value] : headers) {
    // An invalid header is left out and the rest are kept, so one bad entry does not stop the
    // download.
    if (!http_client::is_valid_header_name(name) || !http_client::is_valid_header_value(value)) continue;
    // The client writes its user agent over a header of that name: the video's own one wins.
    if (equals_ignoring_case(name, "user-agent")) options.user_agent = value;
    options.headers.emplace_back(name, value);
  }
  auto client = http_client::HttpClient::create(options);
  if (!client) return korvel_core::fail("download: cannot build the upstream client", std::move(client).error());
  return client;
}

std::int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 would give a negative count; it is reported as 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace korvel_server::download
