/*
 * Builds the application context in one pass: description, front-end table, icon, package details
 * and command authority, joined into a single record. A failed description or package record ends
 * the build with its error, while a failed icon only leaves that field empty. The public entry
 * runs the pass on a separate thread, waits for it and takes the result out of a job record the
 * two threads share. The icon is computed pixel by pixel, with no image file read.
 */
#include "app/context/context.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

namespace korvel_ru::app {
namespace {

using korvel_core::Result;
using korvel_core::fail;

// Clamping comes before rounding, so the cast receives 0 to 255 even for a value slightly outside.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

std::optional<std::span<const std::uint8_t>> FrontEndFiles::get(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return std::span<const std::uint8_t>(it->second);
}

std::span<const std::string> FrontEndFiles::csp_hashes(std::string_view page) const {
  auto it = page_hashes_.find(page);
  // A page with its own entry gets that list alone; the global hashes are not added to it.
  if (it == page_hashes_.end()) return global_hashes_;
  return it->second;
}

// A round badge in the page's accent colour with a white play triangle, anti-aliased by
// coverage at the pixel's distance from each edge.
Result<Image> load_icon(int size) {
  if (size < 1) size = 32;
  if (size > 1024) return fail("app icon: size " + std::to_string(size) + " is too large");
  Image image;
  image.width = image.height = static_cast<std::uint32_t>(size);
  image.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  const double s = size, c = s / 2, r = s / 2 - 0.5;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Coverage falls from 1 to 0 across one pixel at the rim. At size 32 the pixel at x 0, y 16
      // lies 15.508 from the centre, so coverage is 0.492 and alpha 125.
      double disc = std::clamp(r - std::hypot(px - c, py - c) + 0.5, 0.0, 1.0);
      // Triangle pointing right, centred a little right of the middle.
      double u = (px - c) / s, v = (py - c) / s;
      // Pixel distances to the left edge and to the nearer slanted one, positive inside; 2 over
      // the root of 5 makes the slanted value perpendicular to its edge. At size 32 the triangle
      // starts 5.12 left of the centre and its tip lies 7.68 right of it.
      double e1 = (u + 0.16) * s, e2 = ((0.24 - u) * 0.5 - std::abs(v)) * s * 2 / std::sqrt(5.0);
      double tri = std::clamp(std::min(e1, e2) + 0.5, 0.0, 1.0);
      double rr = 0x6d + (255 - 0x6d) * tri, gg = 0x28 + (255 - 0x28) * tri, bb = 0xd9 + (255 - 0xd9) * tri;
      auto* p = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = clamp_byte(rr);
      p[1] = clamp_byte(gg);
      p[2] = clamp_byte(bb);
      p[3] = clamp_byte(255 * disc);
    }
  }
  return image;
}

std::optional<Image> load_default_window_icon(int system_icon_size) {
  auto icon = load_icon(system_icon_size);
  if (icon) return std::move(*icon);
  spdlog::warn("failed to load the default window icon from the application icon resource: {}", icon.error().full());
  return std::nullopt;
}

Result<AppContext> app_context(FrontEndFiles files, std::string_view version_text) {
  auto description = make_app_description();
  if (!description) return std::unexpected(std::move(description).error());
  auto table = std::make_unique<FrontEndFiles>(std::move(files));
  table->setup();
  auto icon = load_default_window_icon();
  auto package = make_package_details(version_text);
  if (!package) return std::unexpected(std::move(package).error());
  auto authority = std::make_unique<CommandAuthority>(build_authority(build_catalogue(), AccessTables{}));
  AppContext context{std::move(*description), std::move(*package), std::nullopt, std::move(icon), std::nullopt,
                     std::move(authority), std::move(table), std::nullopt};
  return context;
}

namespace {

struct BuildJob {
  std::string version_text;
  std::optional<Result<AppContext>> result;
};

void* run_build(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  job->result.emplace(app_context(FrontEndFiles{}, job->version_text));
  return nullptr;
}

}  // namespace

Result<AppContext> create_app_context(std::string_view version_text) {
  BuildJob job{std::string(version_text), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  // `job` lives in this stack frame, so once the thread exists the join must come before any
  // return.
  int rc = pthread_create(&thread, &attr, &run_build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::string text(context_failure_text);
    if (job.result) text += ": " + job.result->error().full();
    text += "\n";
    std::fputs(text.c_str(), stderr);
    // `_Exit` runs no destructors or exit handlers and need not flush streams, so buffered output
    // is written out first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(**job.result);
}

}  // namespace korvel_ru::app
