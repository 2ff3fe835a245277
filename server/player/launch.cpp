
/*
 * Works out what is needed to start the native player: the frame-generation settings, the argument
 * list, a loopback port for its control socket and the program to run. The functions keep no state
 * of their own, and starting the process is left to the caller. player_available asks
 * player_program for the path, so the check covers the same choice of program that a launch would
 * get from it.
 */
#include "server/player/launch.hpp"

#include <unistd.h>

#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "platform/cloexec_socket.hpp"
#include "platform/display.hpp"
#include "platform/executable.hpp"
#include "player/gpu/library.hpp"

namespace korvel_server::native {

std::optional<FrameGenLaunch> framegen_settings(const korvel_parser::config::PlayerConfig& player) {
  if (!player.framegen.enabled) return std::nullopt;
  // The multiplier is forced into 2 or 3: 0 and 1 become 2, and 5 becomes 3.
  return FrameGenLaunch{"rife", player.framegen.multiplier < 3 ? 2u : 3u};
}

std::vector<std::string> build_player_args(const PlayerLaunch& launch) {
  // Each value stays one argument, so a title with spaces needs no quoting. Volume has three
  // decimals: 0.5 gives "0.500".
  std::vector<std::string> args = {"--player",       "--url",   launch.stream_url,
                                   "--title",        launch.title, "--profile",
                                   launch.profile,   "--mode",  std::string(mode_name(launch.mode)),
                                   "--ipc",          launch.ipc_addr, "--volume",
                                   fmt::format("{:.3f}", launch.volume)};
  if (launch.framegen) {
    args.insert(args.end(), {"--framegen", "on", "--fg-engine", launch.framegen->engine, "--fg-mult",
                             std::to_string(launch.framegen->multiplier)});
  }
  // A start of one second or less is left out; 12.34 is passed as "12.3".
  if (launch.start > 1.0) args.insert(args.end(), {"--start", fmt::format("{:.1f}", launch.start)});
  // The skip range needs both ends and a positive length; 85 to 85 is dropped.
  if (launch.skip_start && launch.skip_end && *launch.skip_end > *launch.skip_start) {
    args.insert(args.end(), {"--skip-start", fmt::format("{:.2f}", *launch.skip_start), "--skip-end",
                             fmt::format("{:.2f}", *launch.skip_end)});
  }
  if (launch.episode_index) args.insert(args.end(), {"--episode-index", std::to_string(*launch.episode_index)});
  if (launch.episode_count) args.insert(args.end(), {"--episode-count", std::to_string(*launch.episode_count)});
  if (launch.sub_url) args.insert(args.end(), {"--sub-url", *launch.sub_url});
  return args;
}

korvel_core::Result<std::uint16_t> free_local_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  // Port 0 lets the system choose; the number can be read back only after the bind.
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), 0);
  ec = korvel_platform::open_cloexec(acceptor, endpoint.protocol());
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return korvel_core::fail(ec.message());
  auto port = acceptor.local_endpoint(ec).port();
  if (ec) return korvel_core::fail(ec.message());
  // The acceptor closes on return, which frees the port for the player to bind. Nothing reserves
  // it meanwhile, so use the number promptly.
  return port;
}

std::optional<std::filesystem::path> player_program(const NativePlayerState& native) {
  // A callback that is set has the last word: its result is returned without trying the
  // environment.
  if (native.program) return native.program();
  if (const char* chosen = std::getenv("KORVEL_PLAYER_PROGRAM"); chosen && *chosen) return std::filesystem::path(chosen);
  return korvel_platform::executable_path();
}

bool player_available(const NativePlayerState& native) {
  auto program = player_program(native);
  if (!program || ::access(program->c_str(), X_OK) != 0) return false;
  if (!korvel_platform::display_named()) return false;
  // The player loads its GPU layer at run time; without the library it cannot draw.
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception.
  return std::filesystem::is_regular_file(korvel_player::gpu::webgpu_library_path(), ec);
}

}  // namespace korvel_server::native
