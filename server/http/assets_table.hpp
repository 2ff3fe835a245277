// The table of front-end files built into the program, sorted by path in byte order.
#pragma once

#include <span>
#include <string_view>

namespace korvel_server::assets {

struct EmbeddedUiFile {
  std::string_view path;  // relative, forward slashes, no leading slash
  std::span<const unsigned char> bytes;
};

// Generated at build time from frontend/dist; empty when the front end was not built.
const std::span<const EmbeddedUiFile> embedded_ui_files();

}  // namespace korvel_server::assets
