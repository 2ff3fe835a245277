/*
 * Speaks the framed JSON protocol of the Discord client's local socket, one exchange at a time.
 * connect finds a socket, sends the handshake and waits for READY; set_activity sends a command
 * and reads on until the reply that carries its nonce. Both turn the time allowance into one fixed
 * point in time and hand it down through send and receive to the poll calls, so partial transfers,
 * pings and unrelated events all draw on the same allowance. receive deals with pings itself, so
 * its callers see only parsed JSON frames.
 */
#include "platform/discord_ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace korvel_platform {
namespace {

namespace json = korvel_core::json;
using Clock = std::chrono::steady_clock;
using korvel_core::ErrorKind;

std::string system_text(int code) { return std::system_category().message(code); }

// Never below zero, because poll takes a negative time as no limit. With zero, poll still looks
// once, so a socket that is already ready is used even at the deadline.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for `events` or the time is up.
korvel_core::Status wait_ready(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(until));
    // A hang-up or socket error also counts as ready; the send or recv that follows reports it.
    if (n > 0) return {};
    if (n == 0) return korvel_core::fail("discord: no answer in time", ErrorKind::timeout);
    // After an interruption the loop works out the remaining time anew, so signals do not lengthen
    // the wait.
    if (errno != EINTR) return korvel_core::fail("discord: " + system_text(errno), ErrorKind::io);
  }
}

korvel_core::Status write_all(int fd, const std::string& bytes, Clock::time_point until) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (auto ready = wait_ready(fd, POLLOUT, until); !ready) return ready;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT keeps the call from blocking past the deadline when the socket has
    // room for only part of the bytes.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return korvel_core::fail("discord: " + system_text(errno), ErrorKind::io);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

korvel_core::Status read_exact(int fd, char* out, std::size_t size, Clock::time_point until) {
  std::size_t done = 0;
  // A size of zero succeeds without touching the socket, which is how a frame with an empty
  // payload is read.
  while (done < size) {
    if (auto ready = wait_ready(fd, POLLIN, until); !ready) return ready;
    ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n == 0) return korvel_core::fail("discord: the client closed the connection", ErrorKind::io);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return korvel_core::fail("discord: " + system_text(errno), ErrorKind::io);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void put_u32(std::string& out, std::uint32_t v) {
  // Low byte first on every machine: 258 (0x102) goes out as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // Without the cast, a byte such as 0xFF could be sign-extended and overwrite the higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A frame no Discord client sends; refused rather than allocated.
constexpr std::uint32_t max_frame = 1u << 20;

// A result without a descriptor tells the caller to try the next path.
OwnedFd connect_socket(const std::filesystem::path& path) {
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  // The path and its closing zero must both fit. A longer path is refused, since a shortened one
  // would name another socket.
  if (p.size() >= sizeof addr.sun_path) return OwnedFd();
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return OwnedFd();
  return fd;
}

std::string event_error(const json::Value& frame) {
  if (const json::Value* data = frame.find("data"))
    if (const json::Value* message = data->find("message"); message && message->is_string())
      return std::string(*message->as_string());
  return "unknown error";
}

}  // namespace

std::filesystem::path discord_ipc_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return "/tmp";
}

korvel_core::Result<DiscordIpcClient> DiscordIpcClient::connect(std::string_view app_id,
                                                                std::chrono::milliseconds deadline) {
  auto dir = discord_ipc_dir();
  OwnedFd fd;
  // Stops at the first of the ten numbers whose socket accepts; a handshake that fails there does
  // not lead to the next.
  for (int i = 0; i < 10 && fd.get() < 0; ++i) fd = connect_socket(dir / ("discord-ipc-" + std::to_string(i)));
  if (fd.get() < 0) return korvel_core::fail("discord: no client is running", ErrorKind::connect);
  DiscordIpcClient client(std::move(fd), deadline);
  // The allowance starts once the socket is open and covers both the handshake and its answer.
  auto until = Clock::now() + deadline;
  std::string hello = json::to_json(json::Value::object().set("client_id", app_id).set("v", 1));
  if (auto sent = client.send(DiscordOpcode::handshake, hello, until); !sent) return std::unexpected(sent.error());
  auto ready = client.receive(until);
  if (!ready) return std::unexpected(ready.error());
  const json::Value* evt = ready->find("evt");
  if (!evt || evt->as_string() != "READY") return korvel_core::fail("discord: handshake refused: " + event_error(*ready));
  return client;
}

korvel_core::Status DiscordIpcClient::send(DiscordOpcode op, std::string_view payload, Clock::time_point until) {
  std::string frame;
  // A `frame` opcode with the payload "{}" goes out as 01 00 00 00, 02 00 00 00 and then the two
  // bytes.
  put_u32(frame, static_cast<std::uint32_t>(op));
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return write_all(fd_.get(), frame, until);
}

korvel_core::Result<json::Value> DiscordIpcClient::receive(Clock::time_point until) {
  for (;;) {
    char head[8];
    if (auto got = read_exact(fd_.get(), head, sizeof head, until); !got) return std::unexpected(got.error());
    std::uint32_t op = get_u32(head), length = get_u32(head + 4);
    // The length comes from the other side, so it is checked before memory is set aside for it.
    if (length > max_frame) return korvel_core::fail("discord: frame too large");
    std::string payload(length, '\0');
    if (auto got = read_exact(fd_.get(), payload.data(), length, until); !got) return std::unexpected(got.error());
    if (op == static_cast<std::uint32_t>(DiscordOpcode::ping)) {
      // The pong carries the ping's payload back unchanged.
      if (auto sent = send(DiscordOpcode::pong, payload, until); !sent) return std::unexpected(sent.error());
      continue;
    }
    if (op == static_cast<std::uint32_t>(DiscordOpcode::pong)) continue;
    // Parsed only after ping and pong are out of the way, whose payload need not be JSON. The
    // result is looked at later still, so a close frame is reported as such even when its payload
    // does not parse.
    auto value = json::parse(payload);
    if (op == static_cast<std::uint32_t>(DiscordOpcode::close)) {
      // event_error looks below "data", where a close payload does not have its message, so the
      // payload is wrapped first.
      std::string why = value ? event_error(json::Value::object().set("data", *value)) : "closed";
      return korvel_core::fail("discord: the client closed the connection: " + why, ErrorKind::io);
    }
    if (!value) return korvel_core::fail("discord: " + value.error().text(), ErrorKind::parse);
    return std::move(*value);
  }
}

korvel_core::Status DiscordIpcClient::set_activity(const json::Value& activity) {
  if (fd_.get() < 0) return korvel_core::fail("discord: not connected", ErrorKind::connect);
  auto until = Clock::now() + deadline_;
  // Counted up before use, so each command on this connection has its own number to match its
  // reply by.
  std::string nonce = std::to_string(++nonce_);
  json::Value command = json::Value::object()
                            .set("args", json::Value::object().set("activity", activity).set(
                                             "pid", static_cast<std::int64_t>(::getpid())))
                            .set("cmd", "SET_ACTIVITY")
                            .set("nonce", nonce);
  if (auto sent = send(DiscordOpcode::frame, json::to_json(command), until); !sent) return sent;
  // Events and replies share the stream, so frames with another nonce are skipped. The deadline is
  // not renewed for them.
  for (;;) {
    auto reply = receive(until);
    if (!reply) return std::unexpected(reply.error());
    const json::Value* n = reply->find("nonce");
    if (!n || n->as_string() != nonce) continue;  // an event meant for no command of ours
    if (const json::Value* evt = reply->find("evt"); evt && evt->as_string() == "ERROR")
      return korvel_core::fail("discord: " + event_error(*reply));
    return {};
  }
}

}  // namespace korvel_platform
