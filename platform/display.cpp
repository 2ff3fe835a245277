/*
 * Looks up two environment variables and treats an empty value as if it were not set.
 */
#include "platform/display.hpp"

#include <cstdlib>
#include <initializer_list>

namespace korvel_platform {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace korvel_platform
