// The native player routes served in memory over a state whose player is the fake player: its
// records (arguments, descriptors, request lines) read back per launch.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/server/support/state_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_test {

inline std::string fake_player_path() { return build_dir() + "/tests/korvel_fake_player"; }

// Runs one coroutine to its end on a context of its own.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        T value = co_await std::move(task);
        out.emplace(std::move(value));
      },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// A process id that names no process, not even a zombie.
inline bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// One launch of the fake player as it recorded itself.
struct FakeLaunch {
  std::vector<std::string> args;
  korvel_core::json::Value meta;  // {"fds","pid","token"}
  std::vector<std::string> requests;
  pid_t pid() const { return static_cast<pid_t>(meta.find("pid")->as_i64().value_or(-1)); }
};

struct PlayerRig {
  std::string dir = make_temp_dir("korvel-player-");
  std::string record = dir + "/record";
  ScopedEnv tmp{"TMPDIR", dir};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir};
  ScopedEnv recorder{"FAKE_PLAYER_RECORD", record};
  std::shared_ptr<AppState> state;
  Api api;

  explicit PlayerRig(AppConfig config = {}) : state(make_state(std::move(config))), api(state) {
    state->native.program = [] { return std::optional<std::filesystem::path>(fake_player_path()); };
    korvel_parser::Video video;
    video.url = "https://cdn.example/7.m3u8";
    video.subtitles = {{"https://cdn.example/ru.vtt", "RU", "ru"}, {"https://cdn.example/en.vtt", "EN", "en"}};
    (void)state->register_video(7, video);
  }

  std::vector<FakeLaunch> launches() const {
    std::vector<FakeLaunch> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("[")) {
        FakeLaunch launch;
        auto args = korvel_core::json::parse(line);
        for (const auto& a : *args->as_array()) launch.args.emplace_back(*a.as_string());
        out.push_back(std::move(launch));
      } else if (line.starts_with("{\"fds\"") && !out.empty()) {
        out.back().meta = *korvel_core::json::parse(line);
      } else if (!out.empty()) {
        out.back().requests.push_back(line);
      }
    }
    return out;
  }
  // The launch's record once it has listed itself.
  FakeLaunch launch(std::size_t index) const {
    eventually([&] {
      auto all = launches();
      return all.size() > index && all[index].meta.is_object();
    });
    return launches().at(index);
  }

  Answer play(std::string body = R"({"video_id":7})") { return api.post("/api/player/play", std::move(body)); }
  Answer control(std::string body) { return api.post("/api/player/control", std::move(body)); }
  std::string player_state() { return api.get("/api/player/state").body; }
  // Waits until the player answers its state requests itself.
  bool answering() {
    return eventually([&] { return player_state().find("\"loading\":false") != std::string::npos; });
  }
  std::vector<std::string> events(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& e : state->debug.snapshot())
      if (e.event_type == type) out.push_back(e.payload);
    return out;
  }
};

}  // namespace korvel_test
