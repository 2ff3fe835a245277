// HLS playlist rewriting for the stream proxy: every address a playlist names (variants,
// segments, keys, initialisation sections, renditions) becomes an address on this server, and
// the hosts of those addresses are collected so that the proxy lets them through. Pure text
// work: no state, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/net/whatwg_url.hpp"

namespace korvel_server::stream {

// The application/x-www-form-urlencoded byte serialisation: ASCII letters, digits and "*-._"
// stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view bytes);

// "/api/stream/{id}/p?u={the reference resolved against base, form-encoded}", or the reference
// unchanged (untrimmed) when it cannot be resolved.
std::string proxied_part_url(const korvel_parser::url::WebUrl& base, std::uint32_t video_id, std::string_view reference);

// Resolves the reference against base and appends the result's host (as the URL parser writes
// it, never with a port) to `hosts`; nothing when it does not resolve or has no host.
void resolve_uri_host(const korvel_parser::url::WebUrl& base, std::string_view reference, std::vector<std::string>& hosts);

// The hosts the playlist's URI lines and URI="..." attributes resolve to, in order, repeats
// included.
std::vector<std::string> collect_playlist_hosts(std::string_view text, const korvel_parser::url::WebUrl& base);

// The playlist with every URI line and URI="..." attribute value replaced by its proxied address.
// One output line per input line, each trimmed and ended with a line feed.
std::string rewrite_playlist(std::string_view text, const korvel_parser::url::WebUrl& base, std::uint32_t video_id);

}  // namespace korvel_server::stream
