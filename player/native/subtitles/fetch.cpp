/*
 * Downloads a subtitle track over plain HTTP with a blocking socket and publishes the parsed cues,
 * or the error text, in a slot. The loader thread runs the fetch, which splits the URL, connects,
 * sends one request and reads until the server closes; only then is the status looked at. Errors
 * travel back as results and become the slot's failed state at the end.
 */
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "player/native/subtitles/subtitles.hpp"

namespace korvel_player::native::subtitles {
namespace {

using korvel_core::Error;

Error system_error(int code) { return Error(std::strerror(code), korvel_core::ErrorKind::io); }

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

std::uint16_t port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port, 10);
  // The whole text must be a number that fits 16 bits, otherwise 80 is used: "8080" gives 8080,
  // while "", "80a" and "70000" (overflow) give 80.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 80;
  return port;
}

korvel_core::Result<korvel_platform::OwnedFd> connect_to(const std::string& host, std::uint16_t port) {
  // The zeroed family admits both IPv4 and IPv6; the stream type keeps an address from being
  // listed once per socket type.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  // EAI_SYSTEM means that the real reason is in errno; other codes have their own text.
  if (rc != 0) return std::unexpected(Error(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc), korvel_core::ErrorKind::connect));
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  // Reported if there is nothing to try; otherwise the error of the last address tried replaces
  // it.
  int last = ECONNREFUSED;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    korvel_platform::OwnedFd sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (sock.get() < 0) {
      last = errno;
      continue;
    }
    if (::connect(sock.get(), a->ai_addr, a->ai_addrlen) == 0) return sock;
    last = errno;
  }
  return std::unexpected(Error(std::strerror(last), korvel_core::ErrorKind::connect));
}

}  // namespace

korvel_core::Result<std::string> fetch_subtitles(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return korvel_core::failf("только http://: {}", url);
  std::string_view rest = std::string_view(url).substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return korvel_core::failf("нет пути в URL: {}", url);
  // After the scheme, "localhost:8080/a.vtt" splits into authority "localhost:8080" and path
  // "/a.vtt". The authority stays whole for the Host header; host and port are cut from it for
  // connecting.
  std::string authority(rest.substr(0, slash));
  std::string path(rest.substr(slash));
  auto colon = authority.rfind(':');
  std::uint16_t port = colon == std::string::npos ? 80 : port_of(std::string_view(authority).substr(colon + 1));
  std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);

  auto sock = KORVEL_TRY(connect_to(host, port));
  // Limits each wait in recv to 10 seconds without data, not the download as a whole.
  timeval timeout{10, 0};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return std::unexpected(system_error(errno));

  // HTTP/1.0 with Connection: close makes the end of the connection the end of the body, so there
  // is no chunked encoding to undo.
  std::string request = fmt::format(
      "GET {} HTTP/1.0\r\nHost: {}\r\nAccept: text/vtt, text/plain\r\nConnection: close\r\n\r\n", path, authority);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // May accept only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an EPIPE error instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string answer;
  char buffer[16384];
  while (true) {
    ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // An expired receive timeout shows up as EWOULDBLOCK; ETIMEDOUT gives it a fitting message.
      int code = errno == EWOULDBLOCK ? ETIMEDOUT : errno;
      return std::unexpected(system_error(code));
    }
    answer.append(buffer, static_cast<std::size_t>(n));
    // The head is small; the limit is for the track.
    if (answer.size() > max_track_bytes + 65536) return korvel_core::failf("ответ больше 16 МиБ: {}", url);
  }

  auto blank = answer.find("\r\n\r\n");
  if (blank == std::string::npos) return korvel_core::fail("битый HTTP-ответ");
  std::string head = korvel_core::utf8::replace_invalid(std::string_view(answer).substr(0, blank));
  std::string_view first_line = std::string_view(head).substr(0, head.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  std::string code = "?";
  {
    // The second whitespace-separated word.
    std::size_t i = 0;
    // "HTTP/1.1 200 OK" yields "200"; a line of fewer than two words leaves "?", which the check
    // below refuses.
    int word = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < first_line.size()) {
      while (i < first_line.size() && space(first_line[i])) ++i;
      std::size_t start = i;
      while (i < first_line.size() && !space(first_line[i])) ++i;
      if (i > start && ++word == 2) {
        code = std::string(first_line.substr(start, i - start));
        break;
      }
    }
  }
  // Redirects are not followed: a 301 ends here as an error too.
  if (code != "200") return korvel_core::failf("HTTP {} для {}", code, url);
  std::string_view body = std::string_view(answer).substr(blank + 4);
  // The read loop leaves 65536 bytes of room for the head, so the body needs its own exact check.
  if (body.size() > max_track_bytes) return korvel_core::failf("ответ больше 16 МиБ: {}", url);
  // The parser decodes without validating, so it has to be given well-formed UTF-8.
  return korvel_core::utf8::replace_invalid(body);
}

void loader_thread(std::string url, SubtitleSlotHandle slot) {
  static auto log = korvel_core::log::logger("korvel_player::native::app");
  auto body = fetch_subtitles(url);
  if (body) {
    auto cues = std::make_shared<const std::vector<SubtitleCue>>(parse_subtitles(*body));
    // Logged first, since the next line moves the cues away.
    log->info("subtitles: {} реплик", cues->size());
    slot->set(state::Loaded{std::move(cues)});
  } else {
    std::string text = body.error().full();
    log->warn("subtitles: {}", text);
    slot->set(state::Failed{std::move(text)});
  }
}

}  // namespace korvel_player::native::subtitles
