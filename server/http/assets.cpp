/*
 * Answers requests for the web interface from a table of files held in memory. serve_embedded_ui
 * turns the request path into a table path, looks it up and, on a miss, chooses between the entry
 * page and a 404. The answers hold views and copy no file content, so what they point to must
 * outlive them.
 */
#include "server/http/assets.hpp"

#include <algorithm>
#include <string>

#include "server/http/assets_table.hpp"

namespace korvel_server::assets {
namespace {

std::span<const unsigned char> text_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

constexpr std::string_view text_plain = "text/plain; charset=utf-8";
constexpr std::string_view not_found = "not found";
constexpr std::string_view not_built = "the web UI is not built (run `npm run build` in frontend/)";

std::optional<std::span<const unsigned char>> find(std::string_view path) {
  // A binary search, right only while the table is sorted in the byte order that string_view
  // compares by.
  auto files = embedded_ui_files();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedUiFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not below the wanted one, which may be a different file.
  if (it == files.end() || it->path != path) return std::nullopt;
  return it->bytes;
}

}  // namespace

std::optional<std::span<const unsigned char>> get_embedded_file(std::string_view path) {
  // Only a path with a backslash pays for a copy.
  if (path.find('\\') == std::string_view::npos) return find(path);
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  return find(normalised);
}

std::string_view content_type_for(std::string_view path) {
  // Cut to the last segment, so that the dot of a folder does not count: v1.2/readme has no
  // extension.
  auto segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = segment.rfind('.');
  // A leading dot marks a hidden name such as .profile, not an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(segment.substr(dot + 1));
  // Makes LOGO.PNG match the lower-case table.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"css", "text/css"},          {"gif", "image/gif"},         {"htm", "text/html"},
      {"html", "text/html"},        {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},        {"js", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"},  {"mjs", "text/javascript"},   {"mp4", "video/mp4"},
      {"otf", "font/otf"},          {"png", "image/png"},         {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},        {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},               {"webp", "image/webp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"xml", "text/xml"},
  };
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return "application/octet-stream";
}

UiAnswer serve_embedded_ui(std::string_view uri_path) {
  auto rel = uri_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // An empty path and one of slashes alone both ask for the entry page.
  if (rel.empty()) rel = "index.html";
  if (auto file = get_embedded_file(rel)) return {200, content_type_for(rel), *file};
  if (rel == "index.html") return {404, text_plain, text_bytes(not_built)};
  // A dot suggests a file and api/ a programming interface; the entry page with status 200 would
  // hide that either is missing. So old.js gets a 404, while library/12 goes on to the entry page.
  if (rel.find('.') != std::string_view::npos || rel.starts_with("api/"))
    return {404, text_plain, text_bytes(not_found)};
  if (auto index = get_embedded_file("index.html")) return {200, "text/html", *index};
  return {404, text_plain, text_bytes(not_built)};
}

}  // namespace korvel_server::assets
