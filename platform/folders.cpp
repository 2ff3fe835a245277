/*
 * Derives the user's folders from environment variables, with the password database or fixed paths
 * to fall back on. Paths are built again at every call, and of these functions only
 * private_runtime_dir creates or changes anything on disk, working on the folder that runtime_dir
 * names.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace korvel_platform {

std::optional<std::filesystem::path> profile_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fixed one. The strings of `entry`
  // point into this buffer, so the path is copied out before it goes.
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

std::filesystem::path runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') return join_path(xdg, "korvel");
  return join_path(temp_dir(), fmt::format("korvel-{}", ::geteuid()));
}

korvel_core::Result<std::filesystem::path> private_runtime_dir() {
  std::filesystem::path dir = runtime_dir();
  auto failure = [&](std::string_view what, int error) {
    return korvel_core::fail(fmt::format("{} {}", what, dir.string()),
                             korvel_core::Error(std::strerror(error), korvel_core::ErrorKind::io));
  };
  // Creating first and accepting EEXIST leaves no gap between a test and the creation; the checks
  // below then judge whatever is there. Only the last folder is made, so its parent must exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failure("create", errno);
  struct stat st {};
  // lstat does not follow a link in the folder's place, so a link fails the S_ISDIR test even when
  // it leads to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return failure("inspect", errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return korvel_core::failf("{} is not a folder of this user's own", dir.string());
  // Mode 0755 leaves 055 under this mask and is cut to 0700; 0700 leaves 0 and needs no call.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return failure("protect", errno);
  return dir;
}

}  // namespace korvel_platform
