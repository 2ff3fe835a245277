/*
 * Parses the site's listing, title and player pages and its JSON playlist. The way to a stream
 * runs through `player_address`, `playlist_address` and `parse_playlist`, each working on text
 * fetched with the result of the one before; `parse_quality_chain` then splits one entry's `file`
 * into addresses by quality. `playlist_to_episodes` writes episode ids as title id, colon and
 * number, and `parse_episode_id` reads them back, so the two must change together. Apart from the
 * constant patterns nothing is shared between calls.
 */
#include "parser/extractors/sameband_pages.hpp"


#include <fmt/format.h>

#include "core/json/read.hpp"
#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::sameband {
namespace {

namespace json = korvel_core::json;

// Cards, read once per block: compiled once rather than on every call.
const regex::Pattern kPosterTag{R"(<[a-z][^>]*\bclass\s*=\s*["'][^"']*\bposter\b[^"']*["'][^>]*>)"};
const regex::Pattern kImageTag{R"(<[a-z][^>]*\bclass\s*=\s*["'][^"']*\bimage\b[^"']*["'][^>]*>)"};
const regex::Pattern kTitleAttr{R"(\btitle\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kHrefAttr{R"(\bhref\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kAlt{R"(\balt\s*=\s*["']([^"']+)["'])"};
// Two patterns for one image, since the class may stand before or after `src` in the tag.
const regex::Pattern kLazyClassFirst{R"(<img\b[^>]*class="[^"]*swiper\-lazy[^"]*"[^>]*src\s*=\s*["']([^"']+)["'])"};
const regex::Pattern kLazySrcFirst{R"(<img\b[^>]*src\s*=\s*["']([^"']+)["'][^>]*class="[^"]*swiper\-lazy[^"]*")"};

// Title page and player page.
const regex::Pattern kHeading{R"(<h1\b[^>]*class="[^"]*m-0[^"]*"[^>]*>([\s\S]*?)</h1>)"};
const regex::Pattern kLimiter{R"(class="limiter"\s*>([\s\S]*?)</div>)"};
const regex::Pattern kImageSrc{R"(<img\b[^>]*\ssrc\s*=\s*["']([^"']+)["'])"};
const regex::Pattern kFrameSrc{R"(<(?:iframe|source)\b[^>]*\ssrc\s*=\s*["']([^"']+)["'])"};
const regex::Pattern kIframeSrc{R"(<iframe\b[^>]*\ssrc\s*=\s*["']([^"']+)["'])"};
// Takes the first `file` key within 200 characters of the name, with no ">" in between:
// `Playerjs({id:"p", file:"x"})` gives "x".
const regex::Pattern kPlayerjsFile{R"(Playerjs[^>]{0,200}?\bfile\s*:\s*["']([^"']+)["'])"};

// Playlist entries.
const regex::Pattern kTimeStamp{R"(^\s*\d{1,2}:\d{2}\s*(.*)$)"};
// Anchored to the start, so brackets further along in an address are not taken for a label.
const regex::Pattern kQualityLabel{R"(^\[(\d+)p\])"};

constexpr std::string_view kImageMarker = R"(class="image")";
constexpr std::size_t kImageWindow = 500;
// Without an opening quote the marker also matches when `player-content` is the last of several
// classes.
constexpr std::string_view kPlayerMarker = R"(player-content")";
constexpr std::size_t kPlayerWindow = 3000;
// Used for an address without a quality label and for a label whose number cannot be read.
constexpr std::uint32_t kDefaultQuality = 1080;

std::optional<std::string> attr_of_tag(const regex::Pattern& tag, const regex::Pattern& attr,
                                       std::string_view text) {
  auto span = tag.find(text);
  if (!span) return std::nullopt;
  return ssr::first_group(attr, text.substr(span->start, span->end - span->start));
}

// The marker and up to `chars` characters after it, from its first occurrence; none without it.
// Counted by hand: the pattern engine refuses windows this wide.
std::optional<std::string_view> window_after(std::string_view page, std::string_view marker, std::size_t chars) {
  auto at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto tail = regex::take_chars(page.substr(at + marker.size()), chars);
  // `tail` is the beginning of the text after the marker, so its length in bytes gives the end of
  // the slice. The result is a view into `page` and lives no longer than it.
  return page.substr(at, marker.size() + tail.size());
}

std::optional<std::string> media_src(std::string_view text) {
  // An image wins over a frame even when the frame comes first in the text.
  if (auto src = ssr::first_capture(kImageSrc, text)) return src;
  return ssr::first_capture(kFrameSrc, text);
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Cards keep the page's order and may repeat a link; a caller that wants each title once has to
// drop the repeats itself.
std::vector<Card> parse_cards(std::string_view base, std::string_view page) {
  std::vector<Card> cards;
  for (const auto& block : ssr::find_all_by_class(page, "shortstory")) {
    auto title = attr_of_tag(kPosterTag, kTitleAttr, block);
    // The `alt` text steps in only when the attribute is missing. An empty `title` attribute
    // counts as found and leaves the title empty.
    if (!title) title = ssr::first_capture(kAlt, block);
    auto href = attr_of_tag(kImageTag, kHrefAttr, block);
    if (!href) continue;
    auto on_site = site_link(base, *href);
    if (!on_site) continue;  // an off-site hit could never be opened
    std::string link = std::move(*on_site);
    if (link.find("/anime/") == std::string::npos) continue;
    auto src = ssr::first_capture(kLazyClassFirst, block);
    if (!src) src = ssr::first_capture(kLazySrcFirst, block);
    cards.push_back(Card{title.value_or(""), ssr::absolute_url(base, src.value_or("")), std::move(link)});
  }
  return cards;
}

TitleDetails parse_title_page(std::string_view base, std::string_view page) {
  TitleDetails out;
  auto heading = ssr::first_capture(kHeading, page);
  out.title = heading ? ssr::strip_tags(*heading) : "Unknown title";
  if (auto text = ssr::first_capture(kLimiter, page)) out.description = ssr::strip_tags(*text);
  std::optional<std::string> poster;
  // The neighbourhood of the image block is tried first, so that another picture earlier on the
  // page does not become the poster. The whole page is searched only when that window is absent or
  // holds no source.
  if (auto window = window_after(page, kImageMarker, kImageWindow)) poster = media_src(*window);
  if (!poster) poster = media_src(page);
  if (poster) out.poster = ssr::absolute_url(base, *poster);
  return out;
}

korvel_core::Result<std::string> player_address(std::string_view base, std::string_view page) {
  // The whole page is searched only when the marker is missing. If the marker is there but its
  // window has no iframe, the call fails, unlike the poster search above, which goes on to the
  // page.
  auto block = window_after(page, kPlayerMarker, kPlayerWindow).value_or(page);
  auto src = ssr::first_capture(kIframeSrc, block);
  if (!src) return korvel_core::fail("sameband: player iframe not found");
  return ssr::absolute_url(base, *src);
}

korvel_core::Result<std::string> playlist_address(std::string_view base, std::string_view player_page,
                                                  std::string_view player_url) {
  auto file = ssr::first_capture(kPlayerjsFile, player_page);
  if (!file) return korvel_core::failf("sameband: Playerjs file not found on {}", player_url);
  // The player may name a file with spaces in its path, and a request address cannot hold them as
  // they are.
  return ssr::escape_spaces(ssr::absolute_url(base, *file));
}

// An entry needs a non-empty string in `file` and is dropped otherwise, for example a group that
// only holds other entries. The title is optional: a missing one, or one that is not a string,
// stays unset and gets replaced in `playlist_to_episodes`.
std::optional<PlaylistItem> playlist_item(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  std::optional<std::string> title;
  if (const auto* value = element.find("title"))
    if (auto text = value->as_string()) title = ssr::strip_tags(*text);
  const auto* file = element.find("file");
  if (!file) return std::nullopt;
  auto text = file->as_string();
  if (!text || text->empty()) return std::nullopt;
  return PlaylistItem{std::string(*text), std::move(title)};
}

korvel_core::Result<std::vector<PlaylistItem>> parse_playlist(std::string_view text) {
  auto elements = json::from_json<std::vector<json::Value>>(text);
  if (!elements) return korvel_core::failf("sameband: playlist is not a JSON list ({})", elements.error().text());
  std::vector<PlaylistItem> out;
  // Dropped elements leave no gap in the numbering. If the second of three has no `file`, the
  // third becomes episode 2, which holds for listing and for streams because both use this
  // filtered list.
  for (const auto& element : *elements)
    if (auto item = playlist_item(element)) out.push_back(std::move(*item));
  return out;
}

// Returns an empty text when nothing worth showing remains, and the caller then makes up a title.
// "01:25 Финал" becomes "Финал", while "01:25" and "07" both become empty.
std::string clean_episode_title(std::string_view text) {
  auto stripped = ssr::strip_tags(text);
  std::string kept = stripped;
  if (auto caps = kTimeStamp.captures(stripped)) kept = std::string(regex::trim_white_space(caps->get(1).value_or("")));
  if (all_ascii_digits(kept)) return {};  // also the empty text
  return kept;
}

std::vector<Episode> playlist_to_episodes(std::string_view title_id, const std::vector<PlaylistItem>& items) {
  std::vector<Episode> out;
  out.reserve(items.size());
  std::uint32_t n = 0;
  for (const auto& item : items) {
    ++n;
    std::string title = item.title ? clean_episode_title(*item.title) : std::string();
    // The third entry titled "03" is thus shown as "Серия 3".
    if (title.empty()) title = fmt::format("Серия {}", n);
    out.push_back(Episode{fmt::format("{}:{}", title_id, n), std::move(title), n, {}});
  }
  return out;
}

std::vector<QualityUrl> parse_quality_chain(std::string_view base, std::string_view file) {
  std::vector<QualityUrl> out;
  std::size_t from = 0;
  // `<=` lets a last empty piece through, which is then skipped. After the final piece `from` is
  // one past the size and the loop ends: for "a,b", of size 3, it goes 0, 2, 4. `from` must
  // advance before the `continue`, or an empty piece would repeat forever.
  while (from <= file.size()) {
    auto comma = file.find(',', from);
    auto end = comma == std::string_view::npos ? file.size() : comma;
    auto piece = regex::trim_white_space(file.substr(from, end - from));
    from = end + 1;
    if (piece.empty()) continue;
    std::uint32_t quality = kDefaultQuality;
    auto address = piece;
    if (auto caps = kQualityLabel.captures(piece)) {
      quality = parse_u32(caps->get(1).value_or("")).value_or(kDefaultQuality);
      // The label is anchored, so the first `]` is the one that closes it. "[720p]/a,/b" gives
      // "/a" at 720 and "/b" at the default 1080, both made absolute.
      address = piece.substr(piece.find(']') + 1);
    }
    out.push_back(QualityUrl{quality, ssr::absolute_url(base, address)});
  }
  return out;
}

korvel_core::Result<EpisodeRef> parse_episode_id(std::string_view id) {
  // Searches from the end because the title id is an address and has a colon after its scheme;
  // only the last colon separates the number.
  auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return korvel_core::failf("sameband: bad episode id `{}`", id);
  auto number = parse_u32(id.substr(colon + 1));
  if (!number) return korvel_core::failf("sameband: bad ordinal in `{}`", id);
  // Numbers start at 1, and `run_sources` subtracts one to get an index, so 0 must not get
  // through.
  if (*number == 0) return korvel_core::failf("sameband: episode {} out of range", *number);
  return EpisodeRef{std::string(id.substr(0, colon)), *number};
}

// Removes just the scheme. Whatever follows it stays, a port included, and a base with neither
// prefix is returned unchanged.
std::string host_name(std::string_view base) {
  for (std::string_view scheme : {"https://", "http://"})
    if (base.starts_with(scheme)) return std::string(base.substr(scheme.size()));
  return std::string(base);
}

}  // namespace korvel_parser::extractors::sameband
