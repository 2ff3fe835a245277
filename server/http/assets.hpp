// The single-page application built into the program, and the fallback that serves it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korvel_server::assets {

// The bytes of one embedded file; backslashes in `path` count as forward slashes.
std::optional<std::span<const unsigned char>> get_embedded_file(std::string_view path);

// The media type of a path by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

struct UiAnswer {
  int status;
  std::string_view content_type;
  std::span<const unsigned char> body;  // static data: the embedded file, or a fixed text
};

// The fallback's answer for a request path (without its query): the file, the entry page for
// client-side routes, or 404.
UiAnswer serve_embedded_ui(std::string_view uri_path);

}  // namespace korvel_server::assets
