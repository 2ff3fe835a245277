// Media bodies relayed piece by piece: a reader that stops reading holds the upstream back, one
// that goes away ends the upstream transfer, and every byte arrives however the upstream sends it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "tests/server/media/stream_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test::stream {
namespace {

using namespace std::chrono_literals;

// An upstream that answers one request with a 1 GiB body made up as it goes, counting what the
// socket took; it stops when a send fails (the proxy closed the connection).
class EndlessUpstream {
 public:
  explicit EndlessUpstream(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessUpstream() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::uint64_t sent() const { return sent_.load(); }
  bool ended() const { return ended_.load(); }

 private:
  void serve() {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    timeval tv{0, 200'000};
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char request[4096];
    (void)::recv(conn, request, sizeof request, 0);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1073741824\r\n\r\n";
    ::send(conn, head.data(), head.size(), MSG_NOSIGNAL);
    std::string block(64 * 1024, 'm');
    while (!stop_ && sent_ < (1ull << 30)) {
      auto n = ::send(conn, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<std::uint64_t>(n);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      }
    }
    ended_ = true;
    ::close(conn);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> sent_{0};
};

TEST(StreamRelayNetns, ASlowReaderHoldsTheUpstreamBackAndLeavingEndsIt) {
  KORVEL_IN_NETWORK_NAMESPACE();
  EndlessUpstream upstream(upstream_a);
  ProxyServer proxy;
  auto id = proxy.add(video_at(fmt::format("http://{}:{}/ep.mp4", upstream_a, upstream.port()),
                               korvel_parser::StreamKind::Direct));
  {
    RawClient client(proxy.port());
    client.small_receive_buffer(16 * 1024);
    client.send(request("GET", fmt::format("/api/stream/{}", id), proxy.port()));
    auto head = client.read_response(true);
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "1073741824");
    EXPECT_EQ(client.read_exactly(1000), std::string(1000, 'm'));

    // The reader stops: after the buffers on the way fill up, the upstream can send no more.
    ASSERT_TRUE(eventually(
        [&, last = std::uint64_t{0}]() mutable {
          auto now = upstream.sent();
          bool still = now == last && now > 0;
          last = now;
          return still;
        },
        10s));
    std::this_thread::sleep_for(300ms);
    auto held = upstream.sent();
    std::this_thread::sleep_for(700ms);
    EXPECT_LT(upstream.sent() - held, 1u << 20);
    EXPECT_LT(held, 64u << 20) << "the relay buffered far more than a few socket buffers";
    client.reset();
  }
  // Gone: the upstream connection is closed at once, long before its body would end.
  EXPECT_TRUE(eventually([&] { return upstream.ended(); }, 5s)) << "sent " << upstream.sent();
  EXPECT_LT(upstream.sent(), 1ull << 30);
  EXPECT_TRUE(eventually([] { return korvel_parser::http_client::active_transfers() == 0; }, 5s));
}

TEST(StreamRelayNetns, ASlowReaderGetsEveryByteInOrder) {
  KORVEL_IN_NETWORK_NAMESPACE();
  std::string body(12 * 1024 * 1024 + 11, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  FixtureServer origin(upstream_a);
  struct Case {
    const char* path;
    bool chunked;  // no length upstream: the answer goes chunked
  };
  const Case cases[] = {{"/sized.mp4", false}, {"/chunked.mp4", true}};
  for (const auto& c : cases) {
    auto answer = FixtureResponse::text(body, "video/mp4");
    answer.chunked = c.chunked;
    answer.piece_size = c.chunked ? 150 * 1000 : 0;
    origin.on("GET", c.path, answer);
  }
  ProxyServer proxy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto id = proxy.add(video_at(origin.base_url() + c.path, korvel_parser::StreamKind::Direct));
    RawClient client(proxy.port());
    client.small_receive_buffer(16 * 1024);
    client.send(request("GET", fmt::format("/api/stream/{}", id), proxy.port()));
    // Not reading for a while fills every buffer on the way and pauses the upstream transfer.
    std::this_thread::sleep_for(400ms);
    auto head = client.read_response(true);
    ASSERT_EQ(head.status, 200);
    std::string got;
    if (c.chunked) {
      EXPECT_EQ(head.header("transfer-encoding"), "chunked");
      // The framing read piece by piece, slowly at first.
      for (int reads = 0;; ++reads) {
        if (reads < 20) std::this_thread::sleep_for(20ms);
        std::string size_line;
        while (!size_line.ends_with("\r\n")) size_line += client.read_exactly(1);
        std::size_t size = std::stoul(size_line, nullptr, 16);
        std::string chunk = client.read_exactly(size + 2);
        ASSERT_TRUE(chunk.ends_with("\r\n"));
        if (size == 0) break;
        got.append(chunk, 0, size);
      }
    } else {
      EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
      for (int reads = 0; got.size() < body.size(); ++reads) {
        if (reads < 20) std::this_thread::sleep_for(20ms);
        got += client.read_exactly(std::min<std::size_t>(256 * 1024, body.size() - got.size()));
      }
    }
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body) << "bytes lost, repeated or out of order";
  }
  EXPECT_TRUE(eventually([] { return korvel_parser::http_client::active_transfers() == 0; }, 5s));
}

// A long body with its length in the head is read from the upstream socket as it comes, past
// the transfer library: however the upstream sends it, the page gets every byte, once, in order;
// an upstream that stops short of its length ends the answer short too, never as a whole one.
TEST(StreamRelayNetns, ALongSizedBodyArrivesWholeHoweverTheUpstreamSendsIt) {
  KORVEL_IN_NETWORK_NAMESPACE();
  std::string body(10 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 197 + i / 65536) & 0xFF);
  FixtureServer origin(upstream_a);
  struct Case {
    const char* path;
    std::size_t piece_size;  // 0: the whole body in one write
    std::chrono::milliseconds piece_delay;
  };
  const Case cases[] = {
      {"/whole.mp4", 0, 0ms},
      {"/small-pieces.mp4", 7919, 0ms},
      {"/paced-pieces.mp4", 64 * 1024, 1ms},
      {"/odd-pieces.mp4", 1024 * 1024 + 3, 5ms},
  };
  for (const auto& c : cases) {
    auto answer = FixtureResponse::text(body, "video/mp4");
    answer.piece_size = c.piece_size;
    answer.piece_delay = c.piece_delay;
    origin.on("GET", c.path, answer);
  }
  ProxyServer proxy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto id = proxy.add(video_at(origin.base_url() + c.path, korvel_parser::StreamKind::Direct));
    RawClient client(proxy.port());
    auto answer = client.exchange(request("GET", fmt::format("/api/stream/{}", id), proxy.port()));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(answer.body.size(), body.size());
    EXPECT_TRUE(answer.body == body) << "bytes lost, repeated or out of order";
  }

  // The upstream promises more than it sends, then closes.
  std::size_t sent = body.size() - 1024 * 1024;
  FixtureResponse cut;
  cut.raw = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: {}\r\n\r\n", body.size()) +
            body.substr(0, sent);
  cut.piece_size = 256 * 1024;
  cut.piece_delay = 1ms;
  origin.on("GET", "/cut.mp4", cut);
  auto id = proxy.add(video_at(origin.base_url() + "/cut.mp4", korvel_parser::StreamKind::Direct));
  RawClient client(proxy.port());
  client.send(request("GET", fmt::format("/api/stream/{}", id), proxy.port()));
  auto head = client.read_response(true);
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
  std::string got;
  constexpr std::size_t step = 4096;
  try {
    for (;;) got += client.read_exactly(step);
  } catch (const std::runtime_error&) {
  }
  EXPECT_LT(got.size(), body.size()) << "a body cut short upstream looked whole";
  EXPECT_GE(got.size() + step, sent);
  EXPECT_TRUE(got == body.substr(0, got.size())) << "the bytes before the cut were not passed on as they came";
  EXPECT_TRUE(eventually([] { return korvel_parser::http_client::active_transfers() == 0; }, 5s));
}

TEST(StreamRelayNetns, LeavingBeforeTheUpstreamAnswersEndsTheFetch) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  auto slow = FixtureResponse::text("late", "video/mp4");
  slow.delay = std::chrono::seconds(20);
  origin.on("GET", "/slow.mp4", slow);
  ProxyServer proxy;
  auto id = proxy.add(video_at(origin.base_url() + "/slow.mp4", korvel_parser::StreamKind::Direct));
  {
    RawClient client(proxy.port());
    client.send(request("GET", fmt::format("/api/stream/{}", id), proxy.port()));
    ASSERT_TRUE(eventually([&] { return origin.count("/slow.mp4") == 1; }, 5s));
    EXPECT_EQ(korvel_parser::http_client::active_transfers(), 1u);
    client.reset();
  }
  EXPECT_TRUE(eventually([] { return korvel_parser::http_client::active_transfers() == 0; }, 3s));
}

}  // namespace
}  // namespace korvel_test::stream
