#include "app/entry.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/player_mode.hpp"
#include "app/context/context.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/shell_state.hpp"
#include "core/log.hpp"
#include "parser/config/config_file.hpp"
#include "platform/child_process.hpp"
#include "parser/config/endpoints.hpp"
#include "server/http/runtime.hpp"
#include "server/start/lib.hpp"
#include "server/media/shaders.hpp"
#include "server/state/state.hpp"

namespace korvel_ru {
namespace {

namespace log = korvel_core::log;
using korvel_core::Status;

// For the process tests only: a snapshot period in milliseconds instead of 30 seconds.
std::chrono::milliseconds snapshot_period() {
  const char* value = std::getenv("KORVEL_SNAPSHOT_PERIOD_MS");
  if (!value) return std::chrono::seconds(30);
  char* end = nullptr;
  long ms = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || ms <= 0) return std::chrono::seconds(30);
  return std::chrono::milliseconds(ms);
}

[[noreturn]] void end_process(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  // Nothing is shut down in order: the server and its tasks end with the process.
  std::_Exit(status);
}

Status run_desktop() {
  // A write past the file-size limit (an update's download, a database) fails with EFBIG and is
  // reported like any other write error, instead of the signal ending the whole program.
  ::signal(SIGXFSZ, SIG_IGN);
  log::init_logging(log::desktop_default_filter(), log::Output::standard_output);
  find_frontend_dir();
  auto config = korvel_parser::config::load_config();
  if (!config) return std::unexpected(std::move(config).error());
  // What no thread may see change: the service addresses, the shader pack, the environment.
  auto endpoints = korvel_parser::endpoints::load_endpoints();
  if (!endpoints) return std::unexpected(std::move(endpoints).error());
  korvel_parser::endpoints::install(std::move(*endpoints));
  korvel_server::shaders::install(korvel_server::shaders::ShaderStore::load(korvel_server::shaders::shader_dir()));
  korvel_server::state::mirror_anilib_token_env(*config);
  // Every thread started from here on inherits the mask, so only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  korvel_server::http::Runtime runtime;
  auto state = korvel_server::state::open_server_state(std::move(*config), korvel_parser::config::config_path());
  if (!state) return std::unexpected(std::move(state).error());
  korvel_server::ServerOptions options;
  options.snapshot_period = snapshot_period();
  auto server = korvel_server::start_server(runtime, *state, options);
  if (!server) return std::unexpected(std::move(server).error());
  app::AppState managed{*server, *state};

  if (app::open_display()) {
    auto context = app::create_app_context();
    if (!context) return std::unexpected(std::move(context).error());
    // The shell holds the main thread; a stop signal still ends the process.
    std::thread([stop_signals] {
      int signal = 0;
      while (sigwait(&stop_signals, &signal) != 0) {
      }
      end_process(0);
    }).detach();
    return app::run_shell(std::move(managed), std::move(*context), [](int status) { end_process(status); });
  }
  log::logger("korvel_ru::app")->info("desktop shell not started: no display (DISPLAY and WAYLAND_DISPLAY unset, or none could be opened); serving the local server alone");
  int signal = 0;
  while (sigwait(&stop_signals, &signal) != 0) {
  }
  end_process(0);
}

}  // namespace

Status run_app(std::span<const std::string> args) {
  if (!args.empty() && args[0] == "--player") {
    korvel_platform::end_with_parent_if_asked();
    log::init_logging(log::player_default_filter(), log::Output::standard_error);
    return run_player_mode(args);
  }
  return run_desktop();
}

int process_main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto result = run_app(args);
    if (result) return 0;
    std::string text = "Error: " + result.error().debug_text() + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel stopped abnormally: %s\n", e.what());
  } catch (...) {
    std::fputs("korvel stopped abnormally\n", stderr);
  }
  return 101;
}

}  // namespace korvel_ru
