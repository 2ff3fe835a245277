/*
 * Reads, maps, writes and protects files through POSIX calls. write_file_whole does not write the
 * target in place: write_and_sync fills a temporary file, a rename puts it where the target was,
 * and sync_folder makes that last. The names it makes up carry the process id, and the two
 * remove_stale_temporaries functions read it back through temporary_owner to tell the leftovers of
 * ended writers from files still being written, so the name format and that parser must change
 * together. The functions that make things private only take permissions away from what already
 * exists.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>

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
  // Nothing is unlinked here: the file was not opened, and one of that name may belong to another
  // writer.
  if (fd < 0) return last_error(errno);
  // Callers pass errno by value, so the close and unlink in here cannot change the code that is
  // reported.
  auto give_up = [&](int code) {
    ::close(fd);
    ::unlink(path.c_str());
    return last_error(code);
  };
  // open reduces the mode by the umask, so 0666 under umask 022 becomes 0644; fchmod sets it
  // exactly.
  if (how.exact_mode && ::fchmod(fd, static_cast<mode_t>(how.mode)) != 0) return give_up(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    // A write may take only part of the bytes; the view then holds what is still to go.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return give_up(errno);
  // A failed close is not repeated, because Linux has given up the descriptor by then and its
  // number may already belong to another file.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return last_error(code);
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing we can mend.
void sync_folder(const std::filesystem::path& folder) {
  // A target without a folder part has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so a descriptor is closed by one owner only.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

korvel_core::Result<OwnedFd> open_own_file(const std::filesystem::path& path, int flags, unsigned mode) {
  auto os_error = [&](int code) {
    return korvel_core::fail(fmt::format("{}: {}", path.string(), last_error(code).message()), korvel_core::ErrorKind::io);
  };
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from hanging on a pipe that has no other end.
  OwnedFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  // Judged from the open descriptor and not from the path, so the file checked is the one handed
  // out even if the name is replaced meanwhile.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return korvel_core::failf("{} is not a file of ours", path.string());
  // Non-blocking mode was wanted for the open alone; the other status flags, such as O_APPEND, are
  // kept.
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return os_error(errno);
  return fd;
}

korvel_core::Result<std::optional<std::string>> read_own_file_start(const std::filesystem::path& path,
                                                                    std::size_t limit) {
  auto fd = open_own_file(path, O_RDONLY);
  if (!fd) {
    std::error_code ec;
    // symlink_status does not follow links, so a link, even a dangling one, counts as present and
    // the error from the open stands.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::optional<std::string>{};
    return std::unexpected(std::move(fd).error());
  }
  std::string text(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd->get(), text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return korvel_core::fail(fmt::format("{}: {}", path.string(), last_error(errno).message()), korvel_core::ErrorKind::io);
    // End of the file before the limit: a file of 10 bytes read with a limit of 4096 gives 10
    // bytes.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

korvel_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto os_error = [](int code) { return korvel_core::fail(last_error(code).message(), korvel_core::ErrorKind::io); };
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR: a folder on the way is a file, so there is no file here either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return os_error(errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked against the bytes that arrive, not a size asked for beforehand, so it also holds for
    // a file that grows meanwhile. A file of exactly `max_bytes` passes.
    if (text.size() > max_bytes) return korvel_core::failf("larger than {} bytes", max_bytes);
  }
  return std::optional<std::string>(std::move(text));
}

korvel_core::Result<std::optional<MappedFile>> MappedFile::open(const std::filesystem::path& path) {
  auto os_error = [](int code) { return korvel_core::fail(last_error(code).message(), korvel_core::ErrorKind::io); };
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));  // the mapping outlives it and holds the file
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<MappedFile>{};
    return os_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = nullptr;
  // mmap refuses a length of zero, so an empty file becomes a null pointer with size 0, which the
  // destructor does not unmap.
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return os_error(errno);
  }
  return std::optional<MappedFile>(MappedFile(data, size));
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its address and size are overwritten, as munmap needs both.
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::expected<void, WriteFailure> write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                                                   const WholeFileWrite& how) {
  // The process id keeps processes apart, the counter the threads and successive writes of this
  // one: "a.json" is first written as "a.json.tmp-4711-0" by process 4711.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = how.temporary;
  if (temporary.empty()) {
    temporary = target;
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  }
  // A new name is made for this write alone; a named one may be left from a write that died.
  const int flags = how.temporary.empty() ? O_EXCL : O_TRUNC;
  // An error_code is true when it holds an error, so this branch is the failure; write_and_sync
  // has already removed a file it opened.
  if (auto written = write_and_sync(temporary, bytes, flags, how))
    return std::unexpected(WriteFailure{WriteFailure::Step::write, written});
  std::error_code renamed;
  if (how.rename) renamed = how.rename(temporary, target);
  else if (::rename(temporary.c_str(), target.c_str()) != 0) renamed = last_error(errno);
  if (renamed) {
    ::unlink(temporary.c_str());
    return std::unexpected(WriteFailure{WriteFailure::Step::rename, renamed});
  }
  // The target has its new content by now, so trouble with the folder is not reported.
  sync_folder(target.parent_path());
  return {};
}

namespace {

// The process id of "{name}.tmp-{pid}-{n}", or 0 when the name is not of that form.
pid_t temporary_owner(std::string_view name) {
  // The last ".tmp-" counts: "a.tmp-1-2.tmp-345-6" gives 345. A name that begins with it is
  // refused, having no file name in front.
  auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return 0;
  auto rest = name.substr(at + 5);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  auto all_digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  auto pid_text = rest.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(rest.substr(dash + 1))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Digits alone can still be too large for pid_t; that gives 0 as well.
  if (ec != std::errc() || end != pid_text.data() + pid_text.size()) return 0;
  return pid;
}

// Signal 0 only asks whether the process exists, and EPERM means that it does but is not ours to
// signal. The id must be above 0, as kill gives other values a meaning for groups; callers test
// that first.
bool process_runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

korvel_core::Result<void> os_failure(std::string what, const std::filesystem::path& path, int code) {
  return korvel_core::fail(fmt::format("{} {}", what, path.string()),
                           korvel_core::Error(last_error(code).message(), korvel_core::ErrorKind::io));
}

// Removes the regular files of `folder` whose names `stale` picks.
template <class Stale>
std::size_t remove_temporaries(const std::filesystem::path& folder, const Stale& stale) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened sets `ec`, so the loop does not start and the count is 0.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    if (!stale(it->path().filename().string())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
  return remove_temporaries(folder, [](const std::string& name) {
    pid_t owner = temporary_owner(name);
    // Our own id counts as running, so files this process is still writing are kept.
    return owner > 0 && !process_runs(owner);
  });
}

std::size_t remove_stale_temporaries_of(std::span<const std::filesystem::path> files) {
  std::size_t removed = 0;
  for (const auto& file : files) {
    const std::string prefix = file.filename().string() + ".tmp-";
    removed += remove_temporaries(file.parent_path(), [&prefix](const std::string& name) {
      // No second ".tmp-" may follow the prefix. For the file "a", the name "a.tmp-x.tmp-7-0" is a
      // leftover of "a.tmp-x": its last marker ends at 12, not at the prefix length 6.
      if (!name.starts_with(prefix) || name.rfind(".tmp-") + 5 != prefix.size()) return false;
      pid_t owner = temporary_owner(name);
      // Files with our own id go too, as an ended process may have had the same one. This must
      // therefore not run while this process is writing one of `files`.
      return owner > 0 && (owner == ::getpid() || !process_runs(owner));
    });
  }
  return removed;
}

korvel_core::Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Missing parents get the usual permissions; only the last folder is made private.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return korvel_core::fail(fmt::format("create {}", folder.parent_path().string()),
                                   korvel_core::Error(ec.message(), korvel_core::ErrorKind::io));
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return os_failure("create", folder, errno);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return os_failure("inspect", folder, errno);
  if (!S_ISDIR(st.st_mode)) return os_failure("create", folder, ENOTDIR);
  // The owner's bits stay as they are: 0755 becomes 0700, and 0570 becomes 0500.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0) return os_failure("protect", folder, errno);
  return {};
}

korvel_core::Status make_private_file(const std::filesystem::path& file) {
  // The mode given here applies only to a new file, so an existing one is checked below; its
  // content is not touched.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_failure("create", file, errno);
  struct stat st {};
  int code = 0;
  if (::fstat(fd, &st) != 0) code = errno;
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0600) != 0) code = errno;
  ::close(fd);
  if (code != 0) return os_failure("protect", file, code);
  return {};
}

korvel_core::Status restrict_file_if_present(const std::filesystem::path& file) {
  struct stat st {};
  // lstat sees a link itself and not what it leads to, so a link is left alone below as not a
  // regular file.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return os_failure("inspect", file, errno);
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (::chmod(file.c_str(), st.st_mode & 0600) != 0) return os_failure("protect", file, errno);
  return {};
}

}  // namespace korvel_platform
