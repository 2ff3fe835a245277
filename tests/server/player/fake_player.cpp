// A stand-in for the native player in tests: it takes the player's command line, listens on its
// control address, answers the control protocol line by line and records what it got.
//
// Environment:
//   FAKE_PLAYER_RECORD      file that gets the argument list (one JSON array line), a line
//                           {"fds":[open descriptors],"pid":N,"stop_blocked":bool,"token":bool}
//                           (whether it started with SIGTERM or SIGINT blocked, whether
//                           ANIMELIB_TOKEN reached it), then every request line received
//   FAKE_PLAYER_LISTEN_MS   wait this long before listening (a player still starting)
//   FAKE_PLAYER_PICTURE_MS  "running" stays false this long after listening (no picture yet)
//   FAKE_PLAYER_REPLY       the reply line to every command but "state" (default {"ok":true})
//   FAKE_PLAYER_SILENT      accept connections and never answer
//   FAKE_PLAYER_STAY        acknowledge "quit" without ending
//   FAKE_PLAYER_EPISODE     "prev" or "next" as the status's episode_action
// The cue {"cmd":"fake_exit","code":N,"stderr":"text"} writes the text to standard error and ends
// with code N; "quit" ends with 0. Both leave the position file first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace {

namespace json = korvel_core::json;
using Clock = std::chrono::steady_clock;

std::mutex record_lock;
std::string record_path;
std::string title = "Korvel", profile = "balanced";
double start = 0;
Clock::time_point listening_at;

long env_ms(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : 0;
}

void record(const std::string& line) {
  if (record_path.empty()) return;
  std::lock_guard lock(record_lock);
  if (FILE* f = std::fopen(record_path.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

double position() {
  double elapsed = std::chrono::duration<double>(Clock::now() - listening_at).count();
  return start + elapsed;
}

[[noreturn]] void finish(int code) {
  // Where and how the real player writes it.
  if (auto dir = korvel_platform::private_runtime_dir()) {
    auto path = *dir / fmt::format("korvel-player-{}.pos", ::getpid());
    if (auto fd = korvel_platform::open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC)) {
      std::string text = fmt::format("{:.3f} {:.3f}", position(), 1440.0);
      (void)!::write(fd->get(), text.data(), text.size());
    }
  }
  std::fflush(stderr);
  std::_Exit(code);
}

json::Value status() {
  bool pictured = Clock::now() - listening_at >= std::chrono::milliseconds(env_ms("FAKE_PLAYER_PICTURE_MS"));
  const char* episode = std::getenv("FAKE_PLAYER_EPISODE");
  return json::Value::object()
      .set("codec", "h264")
      .set("duration", 1440.0)
      .set("eof", false)
      .set("episode_action", episode && *episode ? json::Value(episode) : json::Value())
      .set("error", json::Value())
      .set("fg_engine", "rife")
      .set("fps", 24.0)
      .set("framegen", false)
      .set("fullscreen", false)
      .set("gpu", "fake")
      .set("muted", false)
      .set("ok", true)
      .set("output_size", json::Value::array({1920u, 1080u}))
      .set("passes", 0u)
      .set("paused", false)
      .set("pip", false)
      .set("profile", profile)
      .set("running", pictured)
      .set("time_pos", pictured ? position() : 0.0)
      .set("title", pictured ? title : std::string())
      .set("video_size", json::Value::array({960u, 540u}))
      .set("volume", 1.0);
}

std::string reply_to(const std::string& line) {
  auto value = json::parse(line);
  if (!value) return json::to_json(json::Value::object().set("error", value.error().text()).set("ok", false));
  const json::Value* cmd = value->find("cmd");
  std::string name = cmd && cmd->is_string() ? std::string(*cmd->as_string()) : "";
  if (name == "state") return json::to_json(status());
  if (name == "fake_exit") {
    const json::Value* text = value->find("stderr");
    if (text && text->is_string()) std::fputs(std::string(*text->as_string()).c_str(), stderr);
    const json::Value* code = value->find("code");
    finish(code ? static_cast<int>(code->as_u64().value_or(1)) : 1);
  }
  if (const char* fixed = std::getenv("FAKE_PLAYER_REPLY"); fixed && *fixed) return fixed;
  return R"({"ok":true})";
}

void serve(int fd) {
  std::string buffer;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      record(line);
      if (std::getenv("FAKE_PLAYER_SILENT")) continue;
      auto value = json::parse(line);
      const json::Value* cmd = value ? value->find("cmd") : nullptr;
      bool quit = cmd && (cmd->as_string() == "quit" || cmd->as_string() == "stop");
      std::string reply = reply_to(line) + "\n";
      if (::write(fd, reply.data(), reply.size()) < 0) break;
      if (quit && !std::getenv("FAKE_PLAYER_STAY")) {
        ::close(fd);
        finish(0);
      }
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* r = std::getenv("FAKE_PLAYER_RECORD")) record_path = r;
  std::string ipc;
  json::Value args = json::Value::array();
  for (int i = 1; i < argc; ++i) {
    args.push(json::Value(argv[i]));
    std::string a = argv[i];
    if (i + 1 >= argc) continue;
    if (a == "--ipc") ipc = argv[i + 1];
    if (a == "--title") title = argv[i + 1];
    if (a == "--profile") profile = argv[i + 1];
    if (a == "--start") start = std::atof(argv[i + 1]);
  }
  record(json::to_json(args));
  json::Value fds = json::Value::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.push(json::Value(fd));
    }
    ::closedir(dir);
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  record(json::to_json(json::Value::object()
                           .set("fds", std::move(fds))
                           .set("pid", static_cast<std::int64_t>(::getpid()))
                           .set("stop_blocked", sigismember(&blocked, SIGTERM) == 1 || sigismember(&blocked, SIGINT) == 1)
                           .set("token", std::getenv("ANIMELIB_TOKEN") != nullptr)));
  std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("FAKE_PLAYER_LISTEN_MS")));

  auto colon = ipc.rfind(':');
  if (colon == std::string::npos) {
    std::fputs("fake player: no --ipc\n", stderr);
    return 1;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(ipc.c_str() + colon + 1)));
  ::inet_pton(AF_INET, ipc.substr(0, colon).c_str(), &addr.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "fake player: control socket: %s\n", std::strerror(errno));
    return 1;
  }
  listening_at = Clock::now();
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
