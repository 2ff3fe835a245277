// What a media playlist asks a download to fetch, and the playlist that names the fetched files
// instead, for the remux to read from the working folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel_server::download {

// One upstream address and the file of the working folder it is saved as.
struct FetchItem {
  std::string url;
  std::string file;

  bool operator==(const FetchItem&) const = default;
};

struct MediaPlan {
  // Every distinct segment address, in playlist order ("seg00000.ts", ...). Byte ranges of one
  // address share its file, which is fetched whole.
  std::vector<FetchItem> segments;
  // Encryption keys ("key.bin", "key-2.bin", ...) and initialisation sections ("map.bin", ...)
  // named by http(s) addresses; inline data: addresses stay in the playlist.
  std::vector<FetchItem> keys;
  std::vector<FetchItem> maps;
  // The playlist with each of those addresses replaced by its file name.
  std::string local_playlist;
};

// Reads a media playlist fetched from `playlist_url`: segment lines, and the URI of
// "#EXT-X-KEY:" and "#EXT-X-MAP:" lines, resolved against it. Errors: "media playlist has no
// segments"; "{segment|key|init section} address `{url}` is not http or https".
korvel_core::Result<MediaPlan> plan_media_playlist(std::string_view text, std::string_view playlist_url);

// The extension a segment file gets: the address's own when it names a media container the
// remux accepts ("ts", "m4s", "aac", ...), else ".m4s" for fragmented MP4 (a playlist with an
// initialisation section), else ".ts".
std::string segment_extension(std::string_view url, bool fragmented);

}  // namespace korvel_server::download
