/*
 * Reads the site's listing pages, title pages and stream lists with regular expressions and turns
 * them into plain records. `parse_details` gathers a title page's player ids, translations and
 * episode items; `title_episodes` then packs those ids into episode ids, and `parse_episode_id`
 * later takes such an id apart again, so the id text is the only link between listing a title and
 * asking for its streams. `parse_stream_list` handles the answer to that last request. The
 * functions keep no state between calls and share only the constant patterns.
 */
#include "parser/extractors/hdrezka_pages.hpp"

#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::hdrezka {
namespace {

// Listing pages.
const regex::Pattern kCardLink{R"(<a\b[^>]*\bhref\s*=\s*["']([^"']*\.html)["'][^>]*>([^<]*)</a>)"};
const regex::Pattern kCardInfo{R"(<span\b[^>]*class="[^"]*info[^"]*"[^>]*>([\s\S]*?)</span>)"};
// The `\s` before `src` keeps `data-src` from matching, since a hyphen stands before the name
// there.
const regex::Pattern kImageSrc{R"(<img\b[^>]*\ssrc\s*=\s*["']([^"']+)["'])"};
const regex::Pattern kFrameSrc{R"(<(?:iframe|source)\b[^>]*\ssrc\s*=\s*["']([^"']+)["'])"};

// Title page.
const regex::Pattern kInitCdn{R"(initCDN(?:Series|Movies)Events\(\s*(\d+)\s*,\s*(\d+))"};
const regex::Pattern kPostTitle{R"(class="b-post__title"[^>]*>\s*<h1[^>]*>([\s\S]*?)</h1>)"};
const regex::Pattern kDescription{R"(class="b-post__description_text"[^>]*>([\s\S]*?)</div>)"};
// A pattern fixes the order of attributes, so the poster needs two: this one for
// `data-caption-title` before `src`, the next for the reverse.
const regex::Pattern kPosterCaptionFirst{R"(<img\b[^>]*data-caption-title[^>]*src\s*=\s*["']([^"']+)["'])"};
const regex::Pattern kPosterSrcFirst{R"(<img\b[^>]*src\s*=\s*["']([^"']+)["'][^>]*data-caption-title)"};

// Items, read once per block: compiled once rather than on every call.
const regex::Pattern kTranslatorTag{
    R"(<[a-z][^>]*\bclass\s*=\s*["'][^"']*\bb\-translator__item\b[^"']*["'][^>]*>)"};
const regex::Pattern kTitleAttr{R"(\btitle\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kTranslatorIdAttr{R"(\bdata\-translator_id\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kEpisodeTag{R"(<[a-z][^>]*class="[^"]*b-simple_episode__item[^"]*"[^>]*>)"};
const regex::Pattern kDataIdAttr{R"(\bdata\-id\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kSeasonAttr{R"(\bdata\-season_id\s*=\s*["']([^"']*)["'])"};
const regex::Pattern kEpisodeAttr{R"(\bdata\-episode_id\s*=\s*["']([^"']*)["'])"};

// CDN stream list.
const regex::Pattern kStreamLabel{R"(\[.*?(\d+).*?\]\s*)"};

constexpr std::string_view kFilmTitle = "Фильм";

// Empty pieces are kept: "a||b" split at "|" gives three pieces, and an empty text gives one empty
// piece. `parse_episode_id` relies on this to count fields. The pieces are views into `text`, and
// `separator` must not be empty, because `from` would then never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
    out.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  out.push_back(text.substr(from));
  return out;
}

// The attribute of the first tag found by `tag`, as `ssr::attr_of_class` reads it.
std::optional<std::string> attr_of_tag(const regex::Pattern& tag, const regex::Pattern& attr,
                                       std::string_view text) {
  auto span = tag.find(text);
  if (!span) return std::nullopt;
  // The attribute is looked for inside the tag alone, so one on a nested or later element is not
  // picked up.
  return ssr::first_group(attr, text.substr(span->start, span->end - span->start));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The name has to end where `name` ends: "li>" starts with the name "li", while "link>" does not,
// because "n" continues the name. ASCII letter case is ignored.
bool starts_with_name(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(name[i])) return false;
  return text.size() == name.size() || !is_name_char(text[name.size()]);
}

// The block up to the end of the item's element: its own closing tag, or, when the element is
// never closed, the first closing tag after it. The last item's block runs to the end of the page,
// and without this cut everything after the episode list would become its title.
std::string_view item_text(std::string_view block, regex::Span tag) {
  std::size_t name_end = tag.start + 1;
  while (name_end < tag.end && is_name_char(block[name_end])) ++name_end;
  auto name = block.substr(tag.start + 1, name_end - tag.start - 1);
  auto first_close = std::string_view::npos;
  // In `<li ...><b>1</b> серия</li></ul>` the `</b>` is only remembered as the first closing tag
  // and the cut falls at `</li>`. If `</li>` were missing, the cut would fall at that remembered
  // `</b>`. The search starts after the opening tag, which itself stays in the result for
  // `strip_tags` to remove.
  for (auto at = block.find("</", tag.end); at != std::string_view::npos; at = block.find("</", at + 2)) {
    if (first_close == std::string_view::npos) first_close = at;
    if (starts_with_name(block.substr(at + 2), name)) return block.substr(0, at);
  }
  return first_close == std::string_view::npos ? block : block.substr(0, first_close);
}

}  // namespace

std::vector<Card> parse_cards(std::string_view base, std::string_view page, bool only_animation) {
  std::vector<Card> cards;
  std::unordered_set<std::string> seen;
  for (const auto& block : ssr::find_all_by_class_prefix(page, "b-content__inline_item")) {
    auto link = ssr::all_captures(kCardLink, block);
    if (!link) continue;
    auto on_site = site_link(base, link->first);
    if (!on_site) continue;  // an off-site hit could never be opened
    std::string url = std::move(*on_site);
    // The section is judged by the resolved address, not by anything else on the card.
    if (only_animation && url.find("/animation/") == std::string::npos) continue;
    std::string title(regex::trim_white_space(link->second));
    // The info label is joined to the title after a space, once its markup is gone; a label
    // without text leaves the title as it is.
    if (auto info = ssr::first_capture(kCardInfo, block)) {
      auto text = ssr::strip_tags(*info);
      if (!text.empty()) title = fmt::format("{} {}", title, text);
    }
    std::string poster;
    auto src = ssr::first_capture(kImageSrc, block);
    if (!src) src = ssr::first_capture(kFrameSrc, block);
    if (src) poster = ssr::absolute_url(base, *src);
    // This comes after the filters, so only cards that passed them mark an address as seen. It
    // must also stay before the `push_back`, which moves `url` away.
    if (!seen.insert(url).second) continue;
    cards.push_back(Card{std::move(title), std::move(url), std::move(poster)});
  }
  return cards;
}

std::vector<Search> collect_cards(const std::vector<Card>& cards) {
  std::vector<Search> out;
  out.reserve(cards.size());
  for (const auto& card : cards) {
    Meta meta;
    // A card tells nothing else that belongs in `Meta`, so the other fields keep their defaults.
    meta.poster = card.poster;
    out.push_back(Search{card.url, card.title, std::move(meta)});
  }
  return out;
}

TitlePage parse_details(std::string_view page) {
  TitlePage out;
  // Both ids come from one match, so they are either both set or both empty. A page without the
  // call is not an error here, and a film's episode id then carries an empty post id.
  if (auto ids = ssr::all_captures(kInitCdn, page)) {
    out.post_id = std::move(ids->first);
    out.translator_id = std::move(ids->second);
  }
  out.favs = ssr::attr_of_id(page, "ctrl_favs", "value").value_or("");
  out.translators = collect_translators(ssr::find_all_by_class(page, "b-translator__item"));
  out.episodes = collect_episodes(ssr::find_all_by_class(page, "b-simple_episode__item"));
  if (auto title = ssr::first_capture(kPostTitle, page)) out.title = ssr::strip_tags(*title);
  if (auto text = ssr::first_capture(kDescription, page)) out.description = ssr::strip_tags(*text);
  auto poster = ssr::first_capture(kPosterCaptionFirst, page);
  if (!poster) poster = ssr::first_capture(kPosterSrcFirst, page);
  if (poster) out.poster = std::move(*poster);
  return out;
}

// The title decides whether an item counts: without a `title` attribute it is dropped, while a
// missing translator id only leaves that field empty.
std::optional<Translator> parse_translator_item(std::string_view block) {
  auto title = attr_of_tag(kTranslatorTag, kTitleAttr, block);
  if (!title) return std::nullopt;
  auto id = attr_of_tag(kTranslatorTag, kTranslatorIdAttr, block);
  return Translator{std::move(*title), id.value_or("")};
}

std::optional<EpisodeItem> parse_episode_item(std::string_view block) {
  auto span = kEpisodeTag.find(block);
  if (!span) return std::nullopt;
  auto tag = block.substr(span->start, span->end - span->start);
  auto data_id = ssr::first_group(kDataIdAttr, tag);
  auto season = ssr::first_group(kSeasonAttr, tag);
  auto episode = ssr::first_group(kEpisodeAttr, tag);
  // All three values become fields of the episode id, so an item that lacks one could not be asked
  // for later and is left out.
  if (!data_id || !season || !episode) return std::nullopt;
  return EpisodeItem{std::move(*data_id), std::move(*season), std::move(*episode),
                     ssr::strip_tags(item_text(block, *span))};
}

std::vector<Translator> collect_translators(const std::vector<std::string>& blocks) {
  std::vector<Translator> out;
  for (const auto& block : blocks)
    if (auto item = parse_translator_item(block)) out.push_back(std::move(*item));
  return out;
}

std::vector<EpisodeItem> collect_episodes(const std::vector<std::string>& blocks) {
  std::vector<EpisodeItem> out;
  for (const auto& block : blocks)
    if (auto item = parse_episode_item(block)) out.push_back(std::move(*item));
  return out;
}

// The fields are joined unescaped, so none may contain "|": one more bar makes seven fields, and
// `parse_episode_id` refuses the id. The order here must match the order in which that function
// reads them.
std::string EpisodeRef::id() const {
  return fmt::format("{}|{}|{}|{}|{}|{}", title_id, kind, data_id, season, episode, favs);
}

korvel_core::Result<EpisodeRef> parse_episode_id(std::string_view id) {
  auto fields = split(id, "|");
  // Only the number of fields is checked. An empty last field still counts, so "T|m|9|0|0|" is
  // accepted with empty favs. The kind is not checked either: whatever is not "m" is treated as a
  // series by `is_film`.
  if (fields.size() != 6) return korvel_core::failf("hdrezka: bad episode id `{}`", id);
  return EpisodeRef{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                    std::string(fields[3]), std::string(fields[4]), std::string(fields[5])};
}

std::vector<Episode> episode_entries(std::string_view title_id, const TitlePage& page) {
  std::vector<Episode> out;
  out.reserve(page.episodes.size());
  std::uint32_t num = 0;
  // Numbering does not restart with a season: after 12 items of season 1, the first item of season
  // 2 becomes episode 13. The id still holds the site's own season and episode values.
  for (const auto& item : page.episodes) {
    EpisodeRef ref{std::string(title_id), "s", item.data_id, item.season_id, item.episode_id, page.favs};
    out.push_back(Episode{ref.id(), item.title, ++num, {}});
  }
  return out;
}

std::vector<Episode> title_episodes(std::string_view title_id, const TitlePage& page) {
  if (!page.episodes.empty()) return episode_entries(title_id, page);
  // A film has no episode items, so the page's post id takes the place of the item's data-id, and
  // season and episode are both "0".
  EpisodeRef film{std::string(title_id), "m", page.post_id, "0", "0", page.favs};
  return {Episode{film.id(), std::string(kFilmTitle), 1, {}}};
}

std::vector<Video> parse_stream_list(std::string_view base, std::string_view text) {
  std::vector<Video> out;
  for (auto piece : split(text, ",")) {
    auto entry = regex::trim_white_space(piece);
    auto digits = ssr::first_capture(kStreamLabel, entry);
    // An entry whose label holds no number, such as "[auto]", is skipped with all its addresses.
    if (!digits) continue;
    auto quality = parse_u32(*digits);  // refuses digits of other scripts, which \d also takes
    if (!quality) continue;
    // The label pattern has matched, so a `]` is present and `find` cannot return `npos` here.
    auto addresses = regex::trim_white_space(entry.substr(entry.find(']') + 1));
    // Each alternative becomes a video of its own with the same quality: an entry labelled "[1080p
    // Ultra]" with two usable addresses yields two videos of quality 1080, in the order written.
    for (auto alternative : split(addresses, " or ")) {
      auto url = regex::trim_white_space(alternative);
      if (!url.starts_with("http")) continue;
      Video video;
      video.url = std::string(url);
      video.quality = *quality;
      // Only the very end of the address counts. One with ".mp4" in the middle and a playlist name
      // after it is HLS.
      video.type = url.ends_with(".mp4") ? StreamKind::Direct : StreamKind::Hls;
      video.headers.emplace("Referer", std::string(base));
      out.push_back(std::move(video));
    }
  }
  return out;
}

}  // namespace korvel_parser::extractors::hdrezka
