/*
 * Handles the server's side of a separate player process: sends it commands, waits for its end and
 * picks up what it leaves behind. A command is one line of JSON over a new TCP connection,
 * answered by one line. Stopping joins the parts: the bridge is taken out of the shared state, the
 * player is asked to quit, killed if it stays, and its last position is read from a file into a
 * final status. The waits are coroutines and block no thread; while stopping, the position file is
 * read on a thread pool. `current` is locked before `last_status`.
 */
#include "server/player/bridge.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/utf8.hpp"
#include "platform/cloexec_socket.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "server/http/runtime.hpp"

namespace korvel_server::native {
namespace {

namespace asio = boost::asio;
namespace json = korvel_core::json;
using asio::ip::tcp;
using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::Result;

// Errors come back in the result tuple instead of as exceptions. The `||` races below depend on
// it: a failed connect ends the race at once, where a thrown error would leave it waiting for the
// timer.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

std::unexpected<Error> deadline_elapsed() { return korvel_core::fail("deadline has elapsed", ErrorKind::timeout); }

Result<tcp::endpoint> parse_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return korvel_core::fail("invalid socket address syntax");
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(address.substr(0, colon)), ec);
  unsigned port = 0;
  std::string_view digits = address.substr(colon + 1);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec || err != std::errc() || end != digits.data() + digits.size() || port > 65535)
    return korvel_core::fail("invalid socket address syntax");
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

// One line from the socket: up to "\n" (without it and a "\r" before it), or what the end of
// the stream cut off; then parsed.
asio::awaitable<Result<json::Value>> read_reply_line(tcp::socket& socket) {
  std::string line;
  char chunk[8192];
  for (;;) {
    auto read = socket.async_read_some(asio::buffer(chunk), use);
    auto [ec, n] = co_await std::move(read);
    line.append(chunk, n);
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      // Whatever follows the first line is dropped; a connection carries one reply.
      line.resize(nl);
      break;
    }
    if (ec == asio::error::eof) {
      if (line.empty()) co_return korvel_core::fail("the player closed the socket", ErrorKind::io);
      break;
    }
    if (ec) co_return korvel_core::fail(ec.message(), ErrorKind::io);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto value = json::parse(line);
  if (!value) co_return std::unexpected(value.error().to_error());
  co_return std::move(*value);
}

bool parse_number(std::string_view text, double& out) {
  if (text.empty()) return false;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
  return err == std::errc() && end == text.data() + text.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

// Blank once Unicode white space is trimmed: the ASCII set, NEL, NBSP and the spaces of U+2000.
bool is_blank(std::string_view line) {
  // Steps over one white space character at a time, by its full UTF-8 sequence; the first other
  // character ends the search. An empty line is blank.
  std::size_t i = 0;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < line.size() && (line[i + 1] == '\x85' || line[i + 1] == '\xA0')) {
      i += 2;
      continue;
    }
    if (c == 0xE1 && line.substr(i, 3) == "\xE1\x9A\x80") {
      i += 3;
      continue;
    }
    if (c == 0xE2 && i + 2 < line.size()) {
      unsigned char b = static_cast<unsigned char>(line[i + 1]), d = static_cast<unsigned char>(line[i + 2]);
      // `d` needs no lower bound, as the bytes that continue a UTF-8 sequence start at 0x80.
      bool space = (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) || (b == 0x81 && d == 0x9F);
      if (space) {
        i += 3;
        continue;
      }
    }
    if (c == 0xE3 && line.substr(i, 3) == "\xE3\x80\x80") {
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Result<json::Value>> ipc_request(std::string address, json::Value command) {
  using namespace asio::experimental::awaitable_operators;
  auto endpoint = parse_address(address);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  if (auto ec = korvel_platform::open_cloexec(socket, endpoint->protocol()))
    co_return korvel_core::fail(ec.message(), ErrorKind::connect);
  asio::steady_timer timer(executor);

  timer.expires_after(ipc_connect_deadline);
  auto connect = socket.async_connect(*endpoint, use);
  auto connect_wait = timer.async_wait(use);
  // The first of the two to finish cancels the other; index 1 means the timer won.
  auto connect_race = std::move(connect) || std::move(connect_wait);
  auto connected = co_await std::move(connect_race);
  if (connected.index() == 1) co_return deadline_elapsed();
  if (auto [ec] = std::get<0>(connected); ec) co_return korvel_core::fail(ec.message(), ErrorKind::connect);

  std::string line = json::to_json(command);
  line.push_back('\n');
  auto write = asio::async_write(socket, asio::buffer(line), use);
  auto [write_ec, written] = co_await std::move(write);
  if (write_ec) co_return korvel_core::fail(write_ec.message(), ErrorKind::io);

  timer.expires_after(ipc_reply_deadline);
  auto read = read_reply_line(socket);
  auto read_wait = timer.async_wait(use);
  auto read_race = std::move(read) || std::move(read_wait);
  auto replied = co_await std::move(read_race);
  boost::system::error_code ignored;
  // Closed before the outcome is looked at, so a timeout leaves by the same path; errors here
  // can't change the reply.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  if (replied.index() == 1) co_return deadline_elapsed();
  co_return std::get<0>(std::move(replied));
}

asio::awaitable<bool> wait_for_exit(korvel_platform::ChildProcess& child,
                                    std::optional<std::chrono::milliseconds> limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto until = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  for (;;) {
    // Asked before the clock is checked, so even a limit of 0 gets one query.
    auto ended = child.try_wait();
    if (ended && *ended) co_return true;
    // A failed query cannot tell; without a limit it would never end.
    if (!ended && !limit) co_return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return false;
    // Polls every 10 ms, or sooner when less time is left: with 4 ms to go it waits 4.
    auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), until - now);
    timer.expires_after(step);
    auto wait = timer.async_wait(use);
    co_await std::move(wait);
  }
}

std::filesystem::path position_file(pid_t player_pid) {
  return korvel_platform::join_path(korvel_platform::runtime_dir(), fmt::format("korvel-player-{}.pos", player_pid));
}

std::filesystem::path player_log_file() {
  return korvel_platform::join_path(korvel_platform::runtime_dir(), fmt::format("korvel-player-{}.log", ::getpid()));
}

asio::awaitable<void> take_position_file_on(asio::thread_pool& blocking, pid_t player_pid, NativePlayerBridge& bridge) {
  // The lambda holds references, which stay good because the coroutine waits here until it has
  // run.
  co_await http::offload(blocking, [&] { take_position_file(player_pid, bridge); });
}

void take_position_file(pid_t player_pid, NativePlayerBridge& bridge) {
  auto path = position_file(player_pid);
  auto text = korvel_platform::read_own_file_start(path, position_file_limit);
  if (!text || !*text) return;
  auto pieces = split_white(**text);
  double time_pos = 0, duration = 0;
  // Both numbers must parse before either is stored, so a damaged file leaves the earlier values:
  // "12.5 1440" sets 12.5 and 1440, "12.5" alone sets nothing.
  if (pieces.size() >= 2 && parse_number(pieces[0], time_pos) && parse_number(pieces[1], duration)) {
    bridge.time_pos = time_pos;
    bridge.duration = duration;
  }
  std::error_code ignored;
  // Removed even when its text was no use, so it isn't taken for a later player that gets the same
  // process id.
  std::filesystem::remove(path, ignored);
}

json::Value final_status(const NativePlayerBridge& bridge) {
  return json::Value::object()
      .set("duration", bridge.duration)
      .set("profile", bridge.profile)
      .set("running", false)
      .set("time_pos", bridge.time_pos)
      .set("title", bridge.title);
}

asio::awaitable<void> stop_player(NativePlayerState& native, asio::thread_pool& blocking) {
  auto current = co_await native.current.lock();
  if (!*current) co_return;
  // The record is moved out and the slot emptied while the lock stays held to the end, so others
  // who lock `current` wait out the whole stop and then find no player.
  NativePlayerBridge bridge = std::move(**current);
  current->reset();

  std::optional<pid_t> pid = bridge.child.pid();
  auto quit = ipc_request(bridge.ipc_addr, json::Value::object().set("cmd", "quit"));
  // The answer is ignored: what counts is whether the process ends, which the next step checks.
  auto quit_reply = co_await std::move(quit);
  (void)quit_reply;
  bool ended = co_await wait_for_exit(bridge.child, quit_grace);
  if (!ended) {
    if (bridge.child.kill()) {
      // After a kill the wait has no limit, as the process must still be reaped.
      auto reaped = wait_for_exit(bridge.child, std::nullopt);
      co_await std::move(reaped);
    }
  }
  // Read after the waits, when the player has had its time to write the file, and before
  // final_status, which copies the numbers from the bridge.
  if (pid) co_await take_position_file_on(blocking, *pid, bridge);
  json::Value status = final_status(bridge);
  {
    auto last = co_await native.last_status.lock();
    *last = std::move(status);
  }
  // The record goes here, still under `current`.
}

bool player_log_is_noise(std::string_view line) noexcept {
  // The GPU library's own warnings while it looks at the adapters: "Warning: ..." followed by
  // its context (" - While initializing adapter ...") and source lines ("    at ... (.../dawn/...)").
  static constexpr std::string_view markers[] = {"WARN korvel_player::gpu", "libEGL", "XSETTINGS",
                                                 " - While initializing adapter", "/src/dawn/"};
  // This one counts only at the start of a line, the markers anywhere in it.
  if (line.starts_with("Warning: ")) return true;
  for (std::string_view marker : markers)
    if (line.find(marker) != std::string_view::npos) return true;
  return false;
}

// Gives up to four of the last lines worth showing, joined by " | ", or an empty string when the
// file can't be read, doesn't hold valid UTF-8 or has only noise.
std::string log_tail(const std::filesystem::path& path) {
  auto text = korvel_platform::read_file(path);
  if (!text || !*text || !korvel_core::utf8::is_valid(**text)) return {};
  std::string_view all = **text;
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start < all.size()) {
    auto nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? all.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (player_log_is_noise(line) || is_blank(line)) continue;
    kept.push_back(line);
  }
  std::string tail;
  // With 6 kept lines it starts at index 2; with 4 or fewer, at 0.
  std::size_t from = kept.size() > 4 ? kept.size() - 4 : 0;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (!tail.empty()) tail += " | ";
    tail += kept[i];
  }
  return tail;
}

}  // namespace korvel_server::native
