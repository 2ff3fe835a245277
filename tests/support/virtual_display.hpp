// An X server of our own for tests of real windows, and a window manager on it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/process.hpp"

namespace korvel_test {

// An X server of our own on a display number no one else uses.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto found = run_command({"/bin/sh", "-c", "command -v Xvfb"});
    if (found.status != 0 || found.out.empty()) return;
    std::string program = found.out.substr(0, found.out.find('\n'));
    // A number no earlier test of this run used: a display that is still shutting down keeps
    // its socket for a moment.
    static int next = 200 + getpid() % 300;
    for (int n = next; n < 900; n += 7) {
      next = n + 7;
      if (std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || std::filesystem::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
      name_ = fmt::format(":{}", n);
      ChildProcess::Options o;
      // -noreset: otherwise the server resets when its last client leaves, and a client that
      // connects meanwhile can hang in its connection setup.
      o.args = {program, name_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
      server_ = std::make_unique<ChildProcess>(std::move(o));
      for (int i = 0; i < 100; ++i) {
        if (x({"xdpyinfo"}).status == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      server_.reset();
      break;  // Xvfb does not start here: no use trying other numbers
    }
    name_.clear();
  }
  ~VirtualDisplay() {
    if (server_) {
      server_->signal(SIGTERM);
      server_->wait(std::chrono::seconds(5));
    }
  }
  bool ready() const { return server_ != nullptr; }
  const std::string& name() const { return name_; }

  // Runs an X client on this display.
  CommandResult x(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + name_});
    return run_command(args, std::chrono::seconds(20));
  }

  // The top-level windows: id, title and size, from xwininfo.
  struct Window {
    std::string id;
    std::string title;
    int width = 0, height = 0;
  };
  std::vector<Window> windows() const {
    std::vector<Window> out;
    auto tree = x({"xwininfo", "-root", "-tree"}).out;
    static const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)":.* (\d+)x(\d+)\+)re");
    std::smatch m;
    std::istringstream lines(tree);
    for (std::string l; std::getline(lines, l);)
      if (std::regex_search(l, m, line)) out.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4])});
    return out;
  }
  std::optional<Window> wait_window(const std::string& title, std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (const auto& w : windows())
        if (w.title == title && w.width > 100) return w;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
};

// What the desktop shell of the program under test needs on this display.
inline std::map<std::string, std::optional<std::string>> shell_env(const VirtualDisplay& display) {
  return {{"DISPLAY", display.name()},
          // The web process's sandbox cannot start as root in CI, and there is no GPU.
          {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

// Our own instance is up with its shell when its log says so `times` times (another program
// that happens to hold the port would answer requests, but never writes this log; a restarted
// process writes to the same output).
template <typename Program>
bool shell_started(Program& program, std::size_t times = 1) {
  for (int i = 0; i < 300; ++i) {
    std::string out = program.out();
    std::size_t seen = 0;
    for (auto at = out.find("desktop shell started"); at != std::string::npos; at = out.find("desktop shell started", at + 1))
      ++seen;
    if (seen >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A window manager on the display, for what only one does (close requests, fullscreen, moves);
// none when openbox is not installed.
inline std::unique_ptr<ChildProcess> start_window_manager(const VirtualDisplay& display) {
  auto openbox = run_command({"/bin/sh", "-c", "command -v openbox"});
  if (openbox.status != 0 || openbox.out.empty()) return nullptr;
  ChildProcess::Options wm;
  wm.args = {openbox.out.substr(0, openbox.out.find('\n'))};
  wm.env = {{"DISPLAY", display.name()}};
  return std::make_unique<ChildProcess>(std::move(wm));
}

}  // namespace korvel_test
