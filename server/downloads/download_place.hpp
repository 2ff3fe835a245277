// Putting a finished download in place: never over an existing file, never half written.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace korvel_server::download {

// "{stem}-{n}{ext}" for n = 2, 3, ...: the names tried after the first is taken.
std::filesystem::path numbered_name(const std::filesystem::path& first, unsigned n);

// Moves `from` into `folder` (created when missing) under `name`, or, when a file of that name is
// there, under the first free numbered_name. The move never replaces a file, even one that
// appears meanwhile; across file systems the file is copied beside the target under a hidden
// name and then moved into its name, so the name only ever shows a whole file. Returns the path.
korvel_core::Result<std::filesystem::path> place_file(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder, std::string_view name);

// Removes a job's working folder and everything in it, then its parent when that is left empty.
void remove_work_folder(const std::filesystem::path& folder);

// Removes the working folders in `root` ("{id}-{ms}", as jobs name them) that a process killed
// before its jobs could clean up left behind, then `root` when it is left empty; gives how many
// went. Only for when no job of this process runs yet: it takes every such folder. Anything
// else in `root` stays.
std::size_t remove_stale_work_folders(const std::filesystem::path& root);

}  // namespace korvel_server::download
