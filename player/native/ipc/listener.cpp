/*
 * Serves line-based JSON requests over loopback TCP, from the address text to the reply bytes.
 * start_ipc_listener validates and binds on the caller's thread, then hands the socket to a
 * detached accept loop, which gives each admitted connection a detached thread. That thread cuts
 * the byte stream into lines and passes each to answer_request, which either reads the shared
 * status or posts a command to the event loop. The threads share the player state, the loop proxy
 * and a connection count, whose every increment must be matched by one decrement.
 */
#include "player/native/ipc/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "player/native/ipc/command.hpp"
#include "player/native/ipc/status.hpp"

namespace korvel_player::native::ipc {

namespace json = korvel_core::json;
using korvel_core::fail;
using korvel_core::failf;

namespace {

// Both fixed replies lack a line feed; serve_connection appends it to every reply.
constexpr std::string_view unknown_command = R"({"error":"unknown command","ok":false})";
constexpr std::string_view ok_reply = R"({"ok":true})";

std::string system_text(int error) { return std::strerror(error); }

using Fd = korvel_platform::OwnedFd;

// Sends the whole reply, going on after a partial send. MSG_NOSIGNAL makes a peer that has gone
// show up as an error return instead of a SIGPIPE, which by default ends the process. A send that
// runs into the socket's timeout also returns false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Held through a shared_ptr by the accept loop and each connection thread, since detached threads
// have no fixed order of ending.
struct ConnectionCount {
  std::atomic<int> active{0};
};

// A blocking socket's reads and writes give up after `limit` (EAGAIN).
void limit_waits(int fd, int option, std::chrono::microseconds limit) {
  timeval t{};
  // Split into whole seconds and the rest: 2,500,000 µs becomes 2 s and 500,000 µs.
  t.tv_sec = static_cast<time_t>(limit.count() / 1'000'000);
  t.tv_usec = static_cast<suseconds_t>(limit.count() % 1'000'000);
  ::setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

// One connection: lines in, one reply line out per line, until the peer closes, a read fails,
// no complete line came within the idle limit, the first line is an HTTP request line, a line is
// not UTF-8 or too long, or a write fails or waits past its deadline.
void serve_connection(Fd socket, core::SharedHandle shared, core::EventLoopProxy proxy) {
  using Clock = std::chrono::steady_clock;
  limit_waits(socket.get(), SO_SNDTIMEO, reply_write_deadline);
  // Counted from the last complete line, not the last byte: a peer dripping a byte at a time
  // must not keep its place.
  Clock::time_point line_deadline = Clock::now() + connection_idle_limit;
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  bool first = true;
  char chunk[8192];
  // Returns false when the connection must end. The checks run in order: the "\r" goes first so
  // that it doesn't count towards the length, and the HTTP test looks at the first line only,
  // before anything is parsed or obeyed.
  auto answer_line = [&](std::string_view line) {
    line_deadline = Clock::now() + connection_idle_limit;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::exchange(first, false) && is_http_request_line(line)) return false;
    if (line.size() > max_request_line || !korvel_core::utf8::is_valid(line)) return false;
    std::string reply = answer_request(line, *shared, proxy);
    reply.push_back('\n');
    return write_all(socket.get(), reply);
  };
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(line_deadline - Clock::now());
    // Must come before the timeout is set: a zero timeval means wait forever to the socket, not
    // give up at once.
    if (left.count() <= 0) return;
    // Set anew before each read with only the time left, so several short reads together cannot
    // outlast the deadline.
    limit_waits(socket.get(), SO_RCVTIMEO, left);
    ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      // The last line may come without its line feed.
      if (!buffer.empty()) answer_line(buffer);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      // Starts past the bytes already searched, so a long line arriving in many chunks is not
      // rescanned from its beginning. Once a line has been taken, `start` is beyond `scanned` and
      // wins.
      std::size_t end = buffer.find('\n', std::max(start, scanned));
      if (end == std::string::npos) break;
      if (!answer_line(std::string_view(buffer).substr(start, end - start))) return;
      start = end + 1;
    }
    // Erased once per read, after all complete lines are answered; what stays is an unfinished
    // line without a line feed, hence the new `scanned`.
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > max_request_line + 1) return;  // room for a trailing "\r"
  }
}

// Linux takes at most 15 characters for a thread name; a longer one is refused and the result is
// not looked at here.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void accept_loop(Fd listener, core::SharedHandle shared, core::EventLoopProxy proxy,
                 std::shared_ptr<ConnectionCount> count) {
  name_thread("ipc");
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory, accept would fail again at once; the short sleep keeps the
      // loop from spinning until some are released.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Fd socket(fd);
    // fetch_add returns the count before this connection: with 16 being served it gives 16, so the
    // seventeenth is turned away and its increment taken back.
    if (count->active.fetch_add(1) >= max_connections) {
      count->active.fetch_sub(1);
      continue;  // closed at once
    }
    // Turns off Nagle's algorithm, so that a short reply is not held back waiting for earlier data
    // to be acknowledged.
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      // The socket is moved in, leaving the thread as its sole owner, while `shared`, `proxy` and
      // `count` are copied because the loop needs them for the next connection. The lambda is
      // mutable so that it can move its captures on.
      std::thread([socket = std::move(socket), shared, proxy, count]() mutable {
        name_thread("ipc-conn");
        serve_connection(std::move(socket), std::move(shared), std::move(proxy));
        count->active.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      count->active.fetch_sub(1);  // the connection closes with the lambda's copy
    }
  }
}

bool is_loopback_v4(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

// For "GET / HTTP/1.1" the method ends at 3, the rest is "/ HTTP/1.1" and its blank at 1 is
// followed by "HTTP/1.". A JSON object can never match, as "{" is not a token character and leaves
// the method empty.
bool is_http_request_line(std::string_view line) noexcept {
  // The token characters a method may hold.
  auto is_tchar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  std::size_t method = 0;
  while (method < line.size() && is_tchar(line[method])) ++method;
  if (method == 0 || method >= line.size() || line[method] != ' ') return false;
  std::string_view rest = line.substr(method + 1);
  std::size_t target = rest.find(' ');
  if (target == 0 || target == std::string_view::npos) return false;
  return rest.substr(target).starts_with(" HTTP/1.");
}

// "[::1]:8080" has its bracket at 4, giving host "::1" and port text "8080". Without brackets the
// last colon divides host and port, and the host must then be IPv4, so "::1:8080" fails, as does a
// name such as "localhost:8080".
korvel_core::Result<ListenAddress> parse_listen_address(std::string_view text) {
  auto invalid = [&] { return failf("ipc: invalid socket address `{}`", text); };
  ListenAddress out;
  std::string_view port_text;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return invalid();
    out.v6 = true;
    out.host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    out.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // At most five digits keeps the sum at 99999 or below, so it cannot overflow before the range
  // check.
  if (port_text.empty() || port_text.size() > 5) return invalid();
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return invalid();
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return invalid();
  out.port = static_cast<std::uint16_t>(port);
  if (out.v6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, out.host.c_str(), &a) != 1) return invalid();
    if (!IN6_IS_ADDR_LOOPBACK(&a)) return failf("ipc: `{}` is not a loopback address; the control socket listens only on one", text);
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, out.host.c_str(), &a) != 1) return invalid();
    if (!is_loopback_v4(a)) return failf("ipc: `{}` is not a loopback address; the control socket listens only on one", text);
  }
  return out;
}

// Text that is not JSON gets the parser's error as its reply, and the connection stays open for
// the next line. "state" is caught before parse_ipc_command, which does not know it and would have
// it answered as unknown.
std::string answer_request(std::string_view line, core::PlayerShared& shared, const core::EventLoopProxy& proxy) {
  auto request = json::parse(line);
  if (!request) {
    json::Value reply = json::Value::object().set("error", request.error().text()).set("ok", false);
    return json::to_json(reply);
  }
  const json::Value* name = request->find("cmd");
  if (request->is_object() && name && name->as_string() == "state") {
    json::Value reply = shared.status.with([](ipc::PlayerStatus& status) {
      // Serialized before the reset below, so this reply still carries the episode request that is
      // then cleared.
      json::Value v = serialize_status(status);
      // An episode request is told to one reader only: the server acts on it once.
      status.episode_action.reset();
      return v;
    });
    reply.set("ok", true);
    return json::to_json(reply);
  }
  auto command = parse_ipc_command(*request);
  if (!command) return std::string(unknown_command);
  proxy.post(std::move(*command));  // a loop that has ended drops it; the reply stays the same
  return std::string(ok_reply);
}

// Failures to parse, bind or listen reach the caller as an error, because all of that is done
// before the thread starts. From then on the accept thread owns the listener.
korvel_core::Status start_ipc_listener(std::string_view address, core::SharedHandle shared, core::EventLoopProxy proxy) {
  auto parsed = parse_listen_address(address);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (parsed->v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(parsed->port);
    // The result needs no check: parse_listen_address has already put the same text through
    // inet_pton.
    inet_pton(AF_INET6, parsed->host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(parsed->port);
    inet_pton(AF_INET, parsed->host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  // ss_family shares its place with the family field set through either cast above, so one call
  // serves both address kinds.
  Fd listener(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return failf("ipc: socket: {}", system_text(errno));
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0)
    return failf("ipc: cannot listen on {}: {}", address, system_text(errno));
  if (::listen(listener.get(), 128) != 0) return failf("ipc: cannot listen on {}: {}", address, system_text(errno));
  try {
    std::thread(accept_loop, std::move(listener), std::move(shared), std::move(proxy),
                std::make_shared<ConnectionCount>())
        .detach();
  } catch (const std::system_error& e) {
    return failf("ipc: cannot start the accept thread: {}", e.what());
  }
  return {};
}

}  // namespace korvel_player::native::ipc
