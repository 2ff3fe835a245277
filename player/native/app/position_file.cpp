#include "player/native/app/position_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/folders.hpp"

namespace korvel_player::native::app {

std::filesystem::path position_file_path() {
  return korvel_platform::temp_dir() / fmt::format("korvel-player-{}.pos", ::getpid());
}

std::string format_position(double position, double duration) {
  return fmt::format("{:.3f} {:.3f}", position, duration);
}

korvel_core::Status write_position_file(const std::filesystem::path& path, double position, double duration) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return korvel_core::failf("position file: {}: {}", path.string(), std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return korvel_core::failf("position file: {} is not a file of ours", path.string());
  }
  std::string text = format_position(position, duration);
  bool ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  int error = errno;
  ::close(fd);
  if (!ok) return korvel_core::failf("position file: {}: {}", path.string(), std::strerror(error));
  return {};
}

}  // namespace korvel_player::native::app
