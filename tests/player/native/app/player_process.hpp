// Helpers of the tests that start the real `korvel --player` on a private Xvfb: its options, the
// status read through the control socket, and screenshots of the display.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/line_client.hpp"
#include "tests/support/process.hpp"

namespace korvel_test::player {

// Plays `clip` with its control socket on `port`, no upscaler, no sound device; temporary and
// configuration files under `tmp`.
inline ChildProcess::Options player_options(const std::filesystem::path& tmp, int port,
                                            const std::filesystem::path& clip) {
  ChildProcess::Options o;
  o.args = {build_dir() + "/korvel", "--player", "--url", clip.string(), "--ipc", fmt::format("127.0.0.1:{}", port),
            "--profile", "off"};
  o.env["TMPDIR"] = tmp.string();
  o.env["XDG_RUNTIME_DIR"] = tmp.string();
  o.env["SDL_AUDIODRIVER"] = "dummy";
  o.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
  return o;
}

// Where a player started with `player_options(tmp, …)` writes its position: Korvel's private
// folder under the runtime folder.
inline std::filesystem::path position_file(const std::filesystem::path& tmp, int pid) {
  return tmp / "korvel" / fmt::format("korvel-player-{}.pos", pid);
}

inline std::string state(int port) { return LineClient(port).request(R"({"cmd":"state"})").value_or(""); }

// The first status that `done` holds of, read every 10 ms `tries` times at most (the last one
// read when none did).
template <class Done>
std::string state_until(int port, Done done, int tries) {
  std::string reply;
  for (int i = 0; i < tries; ++i) {
    reply = state(port);
    if (done(reply)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return reply;
}

// The status once it contains `field` (or the last one read, after about 3 s).
inline std::string state_when(int port, std::string_view field) {
  return state_until(port, [&](const std::string& s) { return s.find(field) != std::string::npos; }, 300);
}

// A number field of the status ("fps", "time_pos"); -1 when it is missing.
inline double number_field(const std::string& status, std::string_view name) {
  std::string key = fmt::format(R"("{}":)", name);
  auto at = status.find(key);
  if (at == std::string::npos) return -1;
  try {
    return std::stod(status.substr(at + key.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

// The first status whose play position is past `seconds` (the last one read after 20 s).
inline std::string state_past(int port, double seconds) {
  return state_until(port, [&](const std::string& s) { return number_field(s, "time_pos") > seconds; }, 2000);
}

inline void quit(int port, ChildProcess& player) {
  EXPECT_EQ(LineClient(port).request(R"({"cmd":"quit"})"), R"({"ok":true})");
  EXPECT_EQ(player.wait(std::chrono::seconds(20)), 0) << player.err();
}

// The whole 1280 x 720 display as RGB rows, also kept as `png` to look at.
inline std::vector<std::uint8_t> screenshot(const std::string& display, const std::filesystem::path& png) {
  std::filesystem::path raw = png;
  raw.replace_extension(".rgb");
  auto shot = run_command({"import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + raw.string()});
  EXPECT_EQ(shot.status, 0) << shot.err;
  run_command({"import", "-display", display, "-window", "root", png.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(pixels.size(), 1280u * 720u * 3u) << png;
  return pixels;
}

// Runs an X client on `display`.
inline CommandResult x_client(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + display});
  return run_command(args, std::chrono::seconds(20));
}

// The first visible window whose title starts with `title` (the player adds " - Korvel"), as
// xdotool names it; empty when there is none.
inline std::string find_window(const std::string& display, const std::string& title) {
  auto found = x_client(display, {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title});
  return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

// A window's inner rectangle on the screen.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

inline std::optional<Geometry> geometry(const std::string& display, const std::string& window) {
  auto out = x_client(display, {"xdotool", "getwindowgeometry", window}).out;
  static const std::regex shape(R"(Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+))");
  std::smatch m;
  if (!std::regex_search(out, m, shape)) return std::nullopt;
  return Geometry{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The geometry once `done` holds for it and it has stopped changing (or the last one read, after
// about 10 s).
template <class Done>
std::optional<Geometry> settled(const std::string& display, const std::string& window, Done done) {
  std::optional<Geometry> last;
  for (int i = 0; i < 100; ++i) {
    auto now = geometry(display, window);
    if (now && last && *now == *last && done(*now)) return now;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

}  // namespace korvel_test::player
