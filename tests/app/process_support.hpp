// The real build/korvel started from a test: its own configuration folder and working folder,
// talked to over TCP on port 10300. The port is one per machine, so a running instance holds a
// machine-wide lock on it for its life, and tests of other checkouts wait their turn.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/support/raw_http.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {

inline constexpr std::uint16_t korvel_port = 10300;

class PortLock {
 public:
  PortLock() {
    fd_ = ::open("/tmp/korvel-port-10300.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock port 10300");
  }
  ~PortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int fd_ = -1;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct KorvelOptions {
  std::vector<std::string> args = {};  // after the program path
  std::map<std::string, std::optional<std::string>> env = {};
  std::string config_home = {};  // empty: a fresh one
  std::string working_dir = {};  // empty: a fresh one
  std::string program = {};      // empty: build/korvel
  bool lock = true;         // false only for a second instance beside a locked one
};

class Korvel {
 public:
  explicit Korvel(KorvelOptions options = {}) {
    if (options.lock) lock_ = std::make_unique<PortLock>();
    config_home = options.config_home.empty() ? make_temp_dir("korvel-home-") : options.config_home;
    working_dir = options.working_dir.empty() ? make_temp_dir("korvel-cwd-") : options.working_dir;
    ChildProcess::Options child;
    child.args = {options.program.empty() ? build_dir() + "/korvel" : options.program};
    child.args.insert(child.args.end(), options.args.begin(), options.args.end());
    child.env = {{"XDG_CONFIG_HOME", config_home}, {"KORVEL_FRONTEND_DIST", std::nullopt},
                 {"SPDLOG_LEVEL", std::nullopt},   {"NO_COLOR", "1"},
                 {"ANIMELIB_TOKEN", std::nullopt}, {"NO_PROXY", "*"},
                 // Headless unless a test gives a display: then the shell opens its windows.
                 {"DISPLAY", std::nullopt},        {"WAYLAND_DISPLAY", std::nullopt}};
    for (auto& [k, v] : options.env) child.env[k] = v;
    child.working_dir = working_dir;
    process_ = std::make_unique<ChildProcess>(std::move(child));
  }
  ~Korvel() {
    if (!exited_) {
      process_->signal(SIGKILL);
      process_->wait(std::chrono::seconds(10));
    }
  }

  // True once our process listens on the port (and has not exited instead).
  bool serving() {
    for (int i = 0; i < 500; ++i) {
      if (auto status = process_->wait(std::chrono::milliseconds(0))) {
        exited_ = true;
        return false;
      }
      if (std::filesystem::exists(folder() / "config.toml") && wait_for_port(korvel_port, std::chrono::milliseconds(20)))
        return !process_->wait(std::chrono::milliseconds(100)).has_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit status after SIGTERM, or nullopt when it did not end within five seconds.
  std::optional<int> terminate(int sig = SIGTERM) {
    process_->signal(sig);
    auto status = process_->wait(std::chrono::seconds(5));
    if (status) exited_ = true;
    return status;
  }
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto status = process_->wait(timeout);
    if (status) exited_ = true;
    return status;
  }

  RawResponse exchange(std::string_view method, std::string_view target, std::string_view extra = {},
                       std::string_view body = {}) {
    RawClient client(korvel_port);
    return client.exchange(request(method, target, korvel_port, extra, body), method == "HEAD");
  }
  RawResponse get(std::string_view target) { return exchange("GET", target); }
  RawResponse post_json(std::string_view target, std::string_view body) {
    return exchange("POST", target, "Content-Type: application/json\r\n", body);
  }

  std::filesystem::path folder() const { return std::filesystem::path(config_home) / "korvel"; }
  std::string out() { return process_->out(); }
  pid_t pid() const { return process_->pid(); }
  std::string err() { return process_->err(); }

  std::string config_home;
  std::string working_dir;

 private:
  std::unique_ptr<PortLock> lock_;
  std::unique_ptr<ChildProcess> process_;
  bool exited_ = false;
};

}  // namespace korvel_test
