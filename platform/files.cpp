#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

namespace korvel_platform {
namespace {

std::error_code last_error(int code) { return std::error_code(code, std::generic_category()); }

// Writes all of the bytes to the file and flushes them to the disk before it is closed, so the
// rename that follows can never expose a half-written file. A file it opened and could not
// finish is removed.
std::error_code write_and_sync(const std::filesystem::path& path, std::string_view bytes, int flags,
                               const WholeFileWrite& how) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, static_cast<mode_t>(how.mode));
  if (fd < 0) return last_error(errno);
  auto give_up = [&](int code) {
    ::close(fd);
    ::unlink(path.c_str());
    return last_error(code);
  };
  if (how.exact_mode && ::fchmod(fd, static_cast<mode_t>(how.mode)) != 0) return give_up(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return last_error(code);
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing we can mend.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

korvel_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  auto os_error = [](int code) { return korvel_core::fail(last_error(code).message(), korvel_core::ErrorKind::io); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR: a folder on the way is a file, so there is no file here either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return os_error(errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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

std::expected<void, WriteFailure> write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                                                   const WholeFileWrite& how) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = how.temporary;
  if (temporary.empty()) {
    temporary = target;
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  }
  // A new name is made for this write alone; a named one may be left from a write that died.
  const int flags = how.temporary.empty() ? O_EXCL : O_TRUNC;
  if (auto written = write_and_sync(temporary, bytes, flags, how))
    return std::unexpected(WriteFailure{WriteFailure::Step::write, written});
  std::error_code renamed;
  if (how.rename) renamed = how.rename(temporary, target);
  else if (::rename(temporary.c_str(), target.c_str()) != 0) renamed = last_error(errno);
  if (renamed) {
    ::unlink(temporary.c_str());
    return std::unexpected(WriteFailure{WriteFailure::Step::rename, renamed});
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace korvel_platform
