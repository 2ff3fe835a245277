#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/utf8.hpp"

namespace korvel_platform {

std::optional<std::filesystem::path> profile_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view relative) {
  std::string text = base.native();
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  text += relative;
  return std::filesystem::path(text);
}

std::filesystem::path config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && korvel_core::utf8::is_valid(xdg))
    return join_path(xdg, "korvel");
  if (auto profile = profile_dir()) return join_path(*profile, ".config/korvel");
  return join_path(".", ".config/korvel");
}

std::filesystem::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return std::filesystem::path(tmp);
  return std::filesystem::path("/tmp");
}

}  // namespace korvel_platform
