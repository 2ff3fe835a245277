/*
 * Builds the updater's settings from built-in values, the current endpoints and one environment
 * variable.
 */
#include "server/update/settings.hpp"

#include <cstdlib>

#include "parser/config/endpoints.hpp"

namespace korvel_server::update {

UpdaterSettings builtin_updater_settings() {
  return UpdaterSettings{{std::string(builtin_endpoint_download), std::string(builtin_endpoint_main)},
                         std::string(builtin_pubkey), std::string(builtin_install_mode)};
}

// The built-in endpoints are dropped, so an empty origin list leaves none. An empty
// KORVEL_UPDATE_PUBKEY counts as unset; the install mode stays built in.
UpdaterSettings current_updater_settings() {
  UpdaterSettings settings = builtin_updater_settings();
  settings.endpoints.clear();
  for (const auto& origin : korvel_parser::endpoints::current()->updater)
    settings.endpoints.push_back(origin + std::string(manifest_path));
  if (const char* key = std::getenv("KORVEL_UPDATE_PUBKEY"); key && *key) settings.pubkey = key;
  return settings;
}

}  // namespace korvel_server::update
