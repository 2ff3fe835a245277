/*
 * Moves a finished download under a free name in its destination folder and clears the working
 * folders that jobs leave. place_file makes the folder and hands over to place_into, which offers
 * one name after another to move_no_replace until one is accepted. When the source is on another
 * file system, place_into copies the file into the destination folder and calls itself once more
 * with the copy as the source. The two removal functions share no state with this and swallow file
 * system errors, so cleaning up never throws because a folder could not be removed.
 */
#include "server/downloads/download_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace korvel_server::download {
namespace {

namespace fs = std::filesystem;
using korvel_core::ErrorKind;

// Counts the plain name too, so the last one tried ends in -1000.
constexpr unsigned max_names = 1000;

enum class Moved { done, taken, other_device, failed };

// A rename that refuses to replace; file systems without that flag get a hard link and an
// unlink, which refuse the same way.
Moved move_no_replace(const fs::path& from, const fs::path& to, int& error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::done;
  error = errno;
  if (error == EEXIST) return Moved::taken;
  if (error == EXDEV) return Moved::other_device;
  // These three codes say that the rename flag is not supported here; any other is a real failure
  // that a hard link would not cure.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return Moved::failed;
  if (link(from.c_str(), to.c_str()) == 0) {
    // Both names refer to the same file at this point, so dropping the old one completes the move.
    unlink(from.c_str());
    return Moved::done;
  }
  error = errno;
  if (error == EEXIST) return Moved::taken;
  if (error == EXDEV) return Moved::other_device;
  if (error != EPERM && error != ENOTSUP) return Moved::failed;
  // Neither is offered (FAT and the like): a last look, then a plain rename.
  std::error_code ec;
  if (fs::exists(to, ec)) return Moved::taken;
  if (std::rename(from.c_str(), to.c_str()) == 0) return Moved::done;
  error = errno;
  return Moved::failed;
}

korvel_core::Result<fs::path> place_into(const fs::path& from, const fs::path& folder, std::string_view name,
                                         bool copied) {
  const fs::path first = folder / fs::path(std::string(name));
  for (unsigned n = 1; n <= max_names; ++n) {
    fs::path target = n == 1 ? first : numbered_name(first, n);
    int error = 0;
    switch (move_no_replace(from, target, error)) {
      case Moved::done:
        return target;
      case Moved::taken:
        // Continues the for loop, not the switch: the next number is tried.
        continue;
      case Moved::other_device: {
        // The source is already the copy inside the folder, so a second copy would not help and
        // the recursion has to stop here.
        if (copied) return korvel_core::failf("move {} to {}: {}", from.string(), target.string(), std::strerror(error));
        // Copy beside the target under a name nobody looks for, then move that into place.
        fs::path hidden = folder / fmt::format(".{}.{}.part", first.filename().string(), from.parent_path().filename().string());
        std::error_code ec;
        // The hidden name carries the name of the source's own folder, which keeps jobs with
        // different working folders apart; a partial copy left under the same name is overwritten.
        fs::copy_file(from, hidden, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          fs::remove(hidden, ec);
          return korvel_core::fail(fmt::format("copy {} to {}: {}", from.string(), hidden.string(), ec.message()),
                                   ErrorKind::io);
        }
        auto placed = place_into(hidden, folder, name, true);
        // The original goes only after its copy has the final name. If no name could be had, the
        // copy goes and the original stays.
        if (!placed) fs::remove(hidden, ec);
        else fs::remove(from, ec);
        return placed;
      }
      case Moved::failed:
        return korvel_core::fail(fmt::format("move {} to {}: {}", from.string(), target.string(), std::strerror(error)),
                                 ErrorKind::io);
    }
  }
  return korvel_core::failf("no free file name for {} in {}", name, folder.string());
}

}  // namespace

fs::path numbered_name(const fs::path& first, unsigned n) {
  fs::path name = first;
  // The number goes before the last extension only: clip.mp4 with n = 2 becomes clip-2.mp4, and
  // a.tar.gz becomes a.tar-2.gz.
  name.replace_filename(fmt::format("{}-{}{}", first.stem().string(), n, first.extension().string()));
  return name;
}

korvel_core::Result<fs::path> place_file(const fs::path& from, const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return korvel_core::fail(fmt::format("create {}: {}", folder.string(), ec.message()), ErrorKind::io);
  return place_into(from, folder, name, false);
}

void remove_work_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::remove(folder.parent_path(), ec);  // only goes when empty
}

std::size_t remove_stale_work_folders(const fs::path& root) {
  auto is_work_name = [](std::string_view name) {
    // Splits at the first dash and wants digits on both sides: 12-1700 passes, while 12-3-4, -5
    // and 12- do not.
    auto dash = name.find('-');
    auto digits = [](std::string_view part) {
      return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
  };
  std::size_t removed = 0;
  std::error_code ec;
  // With a missing root the constructor sets ec, so the loop body never runs and the result is 0.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    // A link is not a folder of ours, whatever it points to.
    if (it->symlink_status(type_error).type() != fs::file_type::directory) continue;
    if (!is_work_name(it->path().filename().string())) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    // A folder that could only be partly removed is not counted.
    if (!gone) ++removed;
  }
  fs::remove(root, ec);  // only goes when empty
  return removed;
}

}  // namespace korvel_server::download
