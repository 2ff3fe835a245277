/*
 * Loads and saves the configuration file. A save makes the folder, renders the record, writes it
 * to a temporary file beside the target and renames that over the target, so a reader sees the old
 * text or the new one but not a half-written file. A load writes the defaults out when there is no
 * file. The process's saves share one mutex around the write and the rename, and a RenameStep
 * passed in takes the place of the system rename.
 */
#include "parser/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "parser/config_detail.hpp"
#include "parser/config_json.hpp"
#include "parser/config_toml.hpp"
#include "platform/folders.hpp"

namespace korvel_parser::config {
namespace {

using korvel_core::Error;
using korvel_core::ErrorKind;

Error os_error(int code) { return Error(std::error_code(code, std::generic_category()).message(), ErrorKind::io); }

// Every save of the process goes through here one at a time.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

// Writes all of `text` to a new file at `path` with mode 0600 and flushes it to the disk.
korvel_core::Status write_new_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL makes this fail if the name is taken, rather than write into a file or through a link
  // that is already there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Callers pass errno as an argument, so its value is taken before close can change it.
  auto give_up = [&](int code) {
    ::close(fd);
    return std::unexpected(os_error(code));
  };
  if (::fchmod(fd, 0600) != 0) return give_up(errno);  // whatever the umask says: it holds tokens
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // contents had not reached the disk.
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing we can mend.
void sync_folder(const std::filesystem::path& folder) {
  // An empty folder means the path was a bare file name, so the current folder is the one to sync.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path config_dir() { return korvel_platform::config_dir(); }

std::filesystem::path config_path() { return korvel_platform::join_path(config_dir(), "config.toml"); }

namespace {

// The file's folder with every missing folder above it.
korvel_core::Status make_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  // Succeeds when the folder already exists. The error_code form reports failure without throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) return korvel_core::fail(fmt::format("create config dir {}", folder.string()), Error(ec.message(), ErrorKind::io));
  return {};
}

// The text whole through a temporary file beside the target, into a folder that exists.
korvel_core::Status save_text(const std::filesystem::path& path, std::string_view text, const RenameStep& rename) {
  std::filesystem::path folder = path.parent_path();
  std::lock_guard lock(save_mutex());
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // For config.toml in process 1234 the first name is config.toml.tmp-1234-0. Process id and
  // counter keep names from colliding, and staying in the same folder keeps the rename within one
  // file system, which it needs.
  temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
  const std::string what = fmt::format("write {}", path.string());
  if (auto written = write_new_file(temporary, text); !written) {
    ::unlink(temporary.c_str());
    return korvel_core::fail(what, written.error());
  }
  // An empty `rename` means the system's own. On failure the temporary file is removed and the
  // target keeps its old contents.
  std::error_code renamed = rename ? rename(temporary, path) : system_rename(temporary, path);
  if (renamed) {
    ::unlink(temporary.c_str());
    return korvel_core::fail(what, Error(renamed.message(), ErrorKind::io));
  }
  sync_folder(folder);
  return {};
}

}  // namespace

korvel_core::Status save_config_to(const std::filesystem::path& path, const AppConfig& config,
                                   const RenameStep& rename) {
  if (auto made = make_folder(path); !made) return made;
  // Rendered before a file is opened, so a value TOML cannot hold leaves the existing file
  // untouched.
  auto text = config_to_toml(config);
  if (!text) return korvel_core::fail("serialize config to TOML", text.error());
  return save_text(path, *text, rename);
}

korvel_core::Status save_config_file(const std::filesystem::path& path, const AppConfig& config,
                                     const RenameStep& rename) {
  // Just the exact extension ".toml" gives TOML; other names, those without an extension included,
  // get JSON.
  if (path.extension() == ".toml") return save_config_to(path, config, rename);
  if (auto made = make_folder(path); !made) return made;
  return save_text(path, config_to_json_pretty(config), rename);
}

korvel_core::Status save_config(const AppConfig& config) { return save_config_to(config_path(), config); }

korvel_core::Result<AppConfig> load_config_from(const std::filesystem::path& path, const RenameStep& rename) {
  auto text = detail::read_whole_file(path);
  if (!text) return korvel_core::fail(fmt::format("read {}", path.string()), text.error());
  if (!*text) {
    AppConfig config;
    // With no file yet, the defaults are written out as well as returned, and a failed write fails
    // the load.
    if (auto saved = save_config_to(path, config, rename); !saved) return std::unexpected(saved.error());
    return config;
  }
  auto config = parse_config_toml(**text);
  if (!config) return korvel_core::fail(fmt::format("parse TOML at {}", path.string()), config.error());
  // Files from before the welcome screen existed: their users have long seen it.
  if (!config->welcome_seen && (*text)->find("welcome_seen") == std::string::npos) {
    // The result of the save is dropped on purpose: the caller still gets the right value, and a
    // file that could not be rewritten is treated the same way on the next load.
    config->welcome_seen = true;
    (void)save_config_to(path, *config, rename);
  }
  return config;
}

korvel_core::Result<AppConfig> load_config() { return load_config_from(config_path()); }

}  // namespace korvel_parser::config
