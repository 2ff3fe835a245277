/*
 * Names this process's position file by its pid and rewrites it in place. A path is obtained
 * first, and each write opens the file anew and reports failure as a status.
 */
#include "player/native/app/position_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace korvel_player::native::app {

korvel_core::Result<std::filesystem::path> position_file_path() {
  auto folder = korvel_platform::private_runtime_dir();
  if (!folder) return std::unexpected(std::move(folder).error());
  return *folder / fmt::format("korvel-player-{}.pos", ::getpid());
}

std::string format_position(double position, double duration) {
  return fmt::format("{:.3f} {:.3f}", position, duration);
}

korvel_core::Status write_position_file(const std::filesystem::path& path, double position, double duration) {
  auto fd = korvel_platform::open_own_file(path, O_WRONLY | O_CREAT);
  if (!fd) return korvel_core::fail("position file", std::move(fd).error());
  std::string text = format_position(position, duration);
  // Emptied first, so a shorter text leaves no tail of a longer one: "9.500 60.000" over "754.120
  // 1440.000" would otherwise keep its last four characters. A short write counts as failure.
  bool ok = ::ftruncate(fd->get(), 0) == 0 &&
            ::pwrite(fd->get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  if (!ok) return korvel_core::failf("position file: {}: {}", path.string(), std::strerror(errno));
  return {};
}

}  // namespace korvel_player::native::app
