// The update manifest the endpoints serve, as JSON:
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../korvel", "signature": "...",
//                                   "modules": {"libkorvel-player.so": {"url": "...", "signature": "..."},
//                                               "libkorvel-shell.so": {"url": "...", "signature": "..."}}}}}
//
// "notes", "pub_date" and "modules" may be missing; a "signature" is the file's minisign
// signature file, as text or in base64. The executable and its modules are one version: an
// update installs them together.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel_server::update {

// This machine's entry in "platforms" ("linux-x86_64").
std::string_view platform_key() noexcept;

// One file of an update: where it is downloaded from and its signature.
struct PackageFile {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // written as format_pub_date writes it
  std::string url;
  std::string signature;
  std::map<std::string, PackageFile> modules;  // by file name
};

// Fails with "update manifest: ..." naming the member that is missing or of the wrong kind.
korvel_core::Result<Manifest> parse_manifest(std::string_view text);

// True when `offered` is a later version than `running` (dotted numbers, an optional leading
// "v", a pre-release after "-" earlier than the release itself); false when either does not read.
bool is_newer_version(std::string_view offered, std::string_view running);

// An RFC 3339 time ("2026-03-01T09:05:00Z") as "2026-03-01 9:05:00.0 +00:00:00": the hour without
// a leading zero, the fraction without trailing zeros (one digit at least), the offset with its
// seconds. Nothing when the text is not such a time.
std::optional<std::string> format_pub_date(std::string_view text);

}  // namespace korvel_server::update
