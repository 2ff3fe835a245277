/*
 * Turns playlist text into text whose addresses lead back to this server, and separately lists the
 * hosts those addresses point at. Both passes walk the text through for_each_line and read a line
 * the same way: one not starting with "#" is an address as a whole, one starting with "#" may hold
 * addresses after the marker. A change to that reading has to be made in collect_playlist_hosts
 * and rewrite_playlist alike, or the rewritten playlist names hosts that were not collected.
 */
#include "server/media/playlist.hpp"

#include <array>

#include <fmt/format.h>

#include "parser/text/regex.hpp"

namespace korvel_server::stream {
namespace {

namespace url = korvel_parser::url;

constexpr std::string_view marker = "URI=\"";

// Bytes the form serialiser leaves as they are.
constexpr std::array<bool, 256> kept_bytes = [] {
  std::array<bool, 256> keep{};
  for (int c = 0; c < 256; ++c)
    keep[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
              c == '.' || c == '_';
  return keep;
}();

// Appends runs of kept bytes in one go and escapes the single byte that ends each run. "a b/c"
// becomes "a+b%2Fc": the slash is 0x2F, so its halves pick hex[2] and hex[15].
void form_encode_into(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size() && kept_bytes[static_cast<unsigned char>(bytes[run])]) ++run;
    out.append(bytes.data() + i, run - i);
    // The run reached the end of the input, so there is no byte left to escape.
    if (run == bytes.size()) break;
    auto c = static_cast<unsigned char>(bytes[run]);
    if (c == ' ') {
      out += '+';
    } else {
      char escaped[3] = {'%', hex[c >> 4], hex[c & 15]};
      out.append(escaped, 3);
    }
    i = run + 1;
  }
}

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Lines are nearly always plain ASCII: trim that cheaply and leave anything else to the full
// Unicode trim.
std::string_view trim(std::string_view line) {
  while (!line.empty() && ascii_space(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && ascii_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  // front() and back() below need at least one character.
  if (line.empty()) return line;
  // Both ends are now ASCII and not spaces, so the Unicode trim would find nothing to remove.
  if (static_cast<unsigned char>(line.front()) < 0x80 && static_cast<unsigned char>(line.back()) < 0x80) return line;
  return korvel_parser::regex::trim_white_space(line);
}

// Calls `each` with every trimmed line: cut at line feeds, the piece after the last one only
// when it is not empty.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  // "a\n\nb\n" gives "a", "" and "b": an inner empty line is reported, while the end of the text
  // after a final line feed is not. The trim also takes the carriage return of a CRLF ending.
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      each(trim(text.substr(start)));
      return;
    }
    each(trim(text.substr(start, end - start)));
    start = end + 1;
  }
}

std::optional<std::string> resolve(const url::WebUrl& base, std::string_view reference) {
  auto resolved = url::parse_web_url(trim(reference), &base);
  if (!resolved) return std::nullopt;
  return resolved->href();
}

// Encodes the absolute address as one query value, so its own "?" and "&" cannot end the u
// parameter.
void append_proxied(std::string& out, const url::WebUrl& base, std::string_view prefix, std::string_view reference) {
  auto resolved = resolve(base, reference);
  if (!resolved) {
    out += reference;
    return;
  }
  out += prefix;
  form_encode_into(out, *resolved);
}

std::string part_prefix(std::uint32_t video_id) { return fmt::format("/api/stream/{}/p?u=", video_id); }

}  // namespace

std::string form_encode(std::string_view bytes) {
  std::string out;
  form_encode_into(out, bytes);
  return out;
}

std::string proxied_part_url(const url::WebUrl& base, std::uint32_t video_id, std::string_view reference) {
  std::string out;
  append_proxied(out, base, part_prefix(video_id), reference);
  return out;
}

void resolve_uri_host(const url::WebUrl& base, std::string_view reference, std::vector<std::string>& hosts) {
  auto resolved = url::parse_web_url(trim(reference), &base);
  if (resolved && resolved->host && !resolved->host->empty()) hosts.push_back(std::move(*resolved->host));
}

std::vector<std::string> collect_playlist_hosts(std::string_view text, const url::WebUrl& base) {
  std::vector<std::string> hosts;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() != '#') {
      resolve_uri_host(base, line, hosts);
      return;
    }
    std::size_t pos = 1;
    for (;;) {
      auto at = line.find(marker, pos);
      if (at == std::string_view::npos) return;
      auto value_start = at + marker.size();
      auto close = line.find('"', value_start);
      if (close == std::string_view::npos) return;
      resolve_uri_host(base, line.substr(value_start, close - value_start), hosts);
      pos = close;
    }
  });
  return hosts;
}

std::string rewrite_playlist(std::string_view text, const url::WebUrl& base, std::uint32_t video_id) {
  const std::string prefix = part_prefix(video_id);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) {
      out += '\n';
      return;
    }
    // Only the front character decides, which the trim has made the first visible one.
    if (line.front() != '#') {
      append_proxied(out, base, prefix, line);
      out += '\n';
      return;
    }
    // Everything before pos is already in the output. For "#K:URI="k",X=1" the marker is at 3 and
    // the value starts at 8, so "#K:URI="" is copied, the proxied form of "k" follows, and pos
    // moves to the closing quote at 9.
    std::size_t pos = 0;
    while (pos < line.size()) {
      auto at = line.find(marker, std::max<std::size_t>(pos, 1));
      if (at == std::string_view::npos) break;
      auto value_start = at + marker.size();
      out += line.substr(pos, value_start - pos);
      pos = value_start;
      auto close = line.find('"', value_start);
      // Without a closing quote the rest of the line is copied as it stands, from just after the
      // marker.
      if (close == std::string_view::npos) break;
      append_proxied(out, base, prefix, line.substr(value_start, close - value_start));
      // The closing quote was not written yet; it goes out with the next copied stretch or with
      // the tail.
      pos = close;
    }
    out += line.substr(pos);
    out += '\n';
  });
  return out;
}

}  // namespace korvel_server::stream
