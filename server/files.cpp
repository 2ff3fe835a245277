/*
 * Reads a file to its end through system calls, keeping an existing empty file (an empty string)
 * apart from a missing one (no value).
 */
#include "server/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvel_server::files {

korvel_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  auto os_error = [](int code) {
    return korvel_core::fail(std::error_code(code, std::generic_category()).message(), korvel_core::ErrorKind::io);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return os_error(errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered anything, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace korvel_server::files
