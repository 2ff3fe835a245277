// The updater's settings: where update manifests come from, the key their packages are signed
// with, and the install mode. One source for the server's updater and the application
// description the desktop shell starts from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel_server::update {

// Appended to each address of the "updater" service (endpoints.toml): the manifest's path.
inline constexpr std::string_view manifest_path = "/updater/latest.json";
// The manifest addresses, the download host (port 8443) first.
inline constexpr std::string_view builtin_endpoint_download = "https://dl.korvel.app:8443/updater/latest.json";
inline constexpr std::string_view builtin_endpoint_main = "https://korvel.app/updater/latest.json";
// The update signature public key: the base64 form of the two-line minisign public-key file.
inline constexpr std::string_view builtin_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRGNTczRDY5Q0EwRTFENwpSV1RYNGFDYzFuUDFoSnRWSzRXemViWTdtbHl6ZEtwRlc4cGJYS1R5NHlyVVZVNGlTOC9CZTEycwo=";
// The install mode of the Windows installer; the Linux install replaces the executable.
inline constexpr std::string_view builtin_install_mode = "quiet";

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;
  std::string install_mode;
};

// The program's own values, as above.
UpdaterSettings builtin_updater_settings();

// The values in use: the endpoints from the "updater" service's addresses (endpoints.toml may
// point them at a fixture server), each followed by the manifest path; the public key from
// KORVEL_UPDATE_PUBKEY when that is set (tests sign with keys made at run time), else the
// built-in one.
UpdaterSettings current_updater_settings();

}  // namespace korvel_server::update
