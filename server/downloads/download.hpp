// What an episode download works with: where finished files and working folders go, how a file
// is named, how a master playlist is read and one variant chosen, how playlist references become
// absolute addresses, and the HTTP client downloads fetch with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_server::download {

// {Downloads}/korvel, else ./korvel. Computed on every call; creates nothing.
std::filesystem::path output_dir();
// {Downloads}/korvel-part, else {temporary folder}/korvel-dl. Computed on every call; creates nothing.
std::filesystem::path work_root();

// Lower-case letters and digits of any script, runs of everything else as one "-", no "-" at
// either end, at most 60 characters; "untitled" when nothing is left.
std::string slug(std::string_view text);
// "{slug of title}-s01e{episode, two digits at least; 0 as 01}[-{slug of dub}].mp4"; the dub part
// is left out when its slug is "untitled".
std::string file_name(std::string_view title, std::uint32_t episode, std::string_view dub);

struct PlaylistVariant {
  std::uint32_t bandwidth = 0;  // bits per second, as the playlist states it
  std::string uri;              // as written

  bool operator==(const PlaylistVariant&) const = default;
};

// A master playlist: at least one variant, in playlist order.
struct MasterPlaylist {
  std::vector<PlaylistVariant> variants;
  bool operator==(const MasterPlaylist&) const = default;
};
// Anything else: the text unchanged.
struct MediaPlaylist {
  std::string text;
  bool operator==(const MediaPlaylist&) const = default;
};
using PlaylistKind = std::variant<MasterPlaylist, MediaPlaylist>;

// Variants are the reference lines after an "#EXT-X-STREAM-INF:" with a positive BANDWIDTH.
PlaylistKind parse_master_playlist(std::string_view text);

// The first variant whose estimated height (bandwidth / 12000) reaches `wanted` (0: the best),
// else the one with the highest estimate, the earliest of equals. None for an empty list.
std::optional<PlaylistVariant> pick_variant(std::span<const PlaylistVariant> variants, std::uint32_t wanted);

// The reference as an absolute URL against `base`, as a browser resolves it; a reference that
// begins with "http://" or "https://" unchanged, and the reference unchanged when the base or the
// resolution fails.
std::string resolve_url(std::string_view base, std::string_view reference);

// The value of `name="..."` in an HLS attribute list (first occurrence, plain substring search);
// none without one or without its closing quote.
std::optional<std::string> quoted_attribute(std::string_view text, std::string_view name);

// A client for one download: the video's headers that are valid HTTP (the rest dropped without a
// word) as its default headers, the mobile Chrome user agent unless they name one, 15 seconds to
// connect and no overall deadline, at most 10 redirects, and only public addresses connected to
// (redirect targets included). Fails only when the HTTP client cannot be built.
korvel_core::Result<korvel_parser::HttpClient> upstream_client(const std::map<std::string, std::string>& headers);

// Milliseconds since 1970-01-01 UTC; 0 before that.
std::int64_t now_unix_ms();

}  // namespace korvel_server::download
