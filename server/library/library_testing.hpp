// Hooks that let tests steer a LibraryDb: a fixed clock, and failures forced in the middle of an
// import. Only tests include this header; a database nobody steers runs the plain code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/error.hpp"
#include "server/library/library.hpp"

namespace korvel_server::library::testing {

// Where an import asks the fault hook: before the database work of entry `index` (counted from 0,
// invalid entries included), and before the commit (`index` = the number of entries).
enum class ImportStep { entry, commit };
using ImportFault = std::function<korvel_core::Status(ImportStep step, std::size_t index)>;

// An error returned by the hook fails the import there, as a database error would. An empty
// function removes the hook.
void set_import_fault(const LibraryDb& db, ImportFault fault);

// Asked before the write of a save (upsert_entry, update_entry) with the entry's id; an error
// fails the save there and nothing is written. An empty function removes the hook.
using SaveFault = std::function<korvel_core::Status(std::uint64_t id)>;
void set_save_fault(const LibraryDb& db, SaveFault fault);

// Replaces "now" (whole Unix seconds) for every operation of this database; empty restores the
// system clock.
void set_clock(const LibraryDb& db, std::function<std::int64_t()> clock);

}  // namespace korvel_server::library::testing
