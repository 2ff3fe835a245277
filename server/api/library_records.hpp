// The library's records as they cross the local API and the export file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace korvel_server::api {

// One title of the user's library: the fifteen values of a row of the table `library`.
struct Entry {
  std::uint64_t id = 0;  // the catalogue title id; 0 is never stored
  std::string title;
  std::string name;
  std::string poster;
  std::string poster_full;
  std::optional<std::string> kind;
  std::optional<std::int32_t> year;
  std::optional<double> score;
  std::uint32_t episodes = 0;
  std::uint32_t episodes_aired = 0;
  std::optional<std::string> status;  // "planned", "watching", "completed" or "dropped"
  bool liked = false;
  bool favorite = false;
  std::int64_t added_at = 0;    // Unix seconds
  std::int64_t updated_at = 0;  // Unix seconds

  bool operator==(const Entry&) const = default;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (id, title, name, poster, poster_full, kind, year, score, episodes,
                                  episodes_aired, status, liked, favorite, added_at, updated_at))
// Any member may be missing, also at the end of the array form. Any text reads as a status: the
// save refuses and the import counts the ones that are not a watch status.
constexpr korvel_core::json::RecordOptions json_options(const Entry*) { return {.defaults = "*"}; }

// The export file `korvel-library.json`.
struct Export {
  std::uint32_t version = 1;
  std::int64_t exported_at = 0;
  std::vector<Entry> entries;  // most recently updated first, then the higher id first

  bool operator==(const Export&) const = default;
};
BOOST_DESCRIBE_STRUCT(Export, (), (version, exported_at, entries))
// The version is read and never compared: a file of any version imports the same way.
constexpr korvel_core::json::RecordOptions json_options(const Export*) {
  return {.defaults = "version exported_at"};
}

enum class ImportMode { merge, replace };
BOOST_DESCRIBE_ENUM(ImportMode, merge, replace)

// The body of the library import: an export file with `mode` beside its members, so an unchanged
// export file imports in merge mode. Object form only.
struct ImportBody {
  ImportMode mode = ImportMode::merge;
  Export file;

  bool operator==(const ImportBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportBody, (), (mode, file))
constexpr korvel_core::json::RecordOptions json_options(const ImportBody*) {
  return {.defaults = "mode", .flatten = "file"};
}

// The body of the Shikimori list import.
struct ShikimoriImportBody {
  ImportMode mode = ImportMode::merge;

  bool operator==(const ShikimoriImportBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ShikimoriImportBody, (), (mode))
constexpr korvel_core::json::RecordOptions json_options(const ShikimoriImportBody*) {
  return {.defaults = "mode"};
}

// What an import did with the entries it was handed.
struct ImportResult {
  std::uint64_t added = 0;    // no stored entry had their id
  std::uint64_t updated = 0;  // replaced a stored entry that was older
  std::uint64_t skipped = 0;  // the stored entry was as recent or more recent
  std::uint64_t invalid = 0;  // id 0, an unknown status, or nothing worth keeping

  bool operator==(const ImportResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportResult, (), (added, updated, skipped, invalid))

}  // namespace korvel_server::api
