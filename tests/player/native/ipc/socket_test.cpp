// The control socket on a real loopback port: replies in order on one connection, the limits
// that end a connection, and the addresses it refuses to listen on.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <thread>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "player/native/core/event_loop.hpp"
#include "player/native/ipc/listener.hpp"
#include "tests/support/line_client.hpp"

namespace korvel_player::native::ipc {
namespace {

using korvel_test::LineClient;

struct Listening {
  core::SharedHandle shared = core::make_shared_state(1.0f);
  // Lives as long as the process: the listener thread keeps its proxy.
  std::shared_ptr<core::EventLoop> loop = std::make_shared<core::EventLoop>();
  int port = korvel_test::free_port();
  Listening() {
    auto started = start_ipc_listener(fmt::format("127.0.0.1:{}", port), shared, loop->proxy());
    EXPECT_TRUE(started) << started.error().full();
  }
};

TEST(ControlSocket, RequestsOnOneConnectionAreAnsweredInOrder) {
  Listening l;
  LineClient client(l.port);
  ASSERT_TRUE(client.connected());
  // Two lines in one write, one with a carriage return, then a last line without a line feed.
  ASSERT_TRUE(client.send("{\"cmd\":\"toggle\"}\r\n{\"cmd\":\"state\"}\n{\"cmd\":\"nope\"}\n"));
  EXPECT_EQ(client.read_line(), R"({"ok":true})");
  auto state = client.read_line();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->starts_with(R"({"codec":"")")) << *state;
  EXPECT_EQ(client.read_line(), R"({"error":"unknown command","ok":false})");
  ASSERT_TRUE(client.send("{\"cmd\":\"quit\"}"));
  EXPECT_EQ(l.loop->wait_command(core::Clock::now() + std::chrono::seconds(5)), PlayerCommand(cmd::Toggle{}));
}

TEST(ControlSocket, ALineThatIsTooLongOrNotUtf8EndsTheConnection) {
  Listening l;
  // A request of `size` bytes (blanks around a value are allowed); the limit leaves its line
  // ending out, "\r\n" as well as "\n".
  auto request_of = [](std::size_t size) { return std::string(size - 16, ' ') + R"({"cmd":"toggle"})"; };
  struct Case {
    const char* what;
    std::string bytes;
    bool answered;
  };
  const Case cases[] = {
      {"at the limit, line feed", request_of(max_request_line) + "\n", true},
      {"at the limit, carriage return and line feed", request_of(max_request_line) + "\r\n", true},
      {"one byte past, line feed", request_of(max_request_line + 1) + "\n", false},
      {"one byte past, carriage return and line feed", request_of(max_request_line + 1) + "\r\n", false},
      {"past the limit without a line feed", std::string(max_request_line + 10, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineClient client(l.port);
    ASSERT_TRUE(client.send(c.bytes));
    if (c.answered) EXPECT_EQ(client.read_line(), R"({"ok":true})");
    else EXPECT_TRUE(client.closed_by_peer());
  }
  {
    LineClient client(l.port);
    EXPECT_EQ(client.request("{\"cmd\":\"toggle\"}"), R"({"ok":true})");
    ASSERT_TRUE(client.send("{\"cmd\":\"\xff\"}\n"));
    EXPECT_TRUE(client.closed_by_peer());
  }
}

TEST(ControlSocket, AtMostSixteenConnectionsAreServedAtOnce) {
  Listening l;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < max_connections; ++i) {
    clients.push_back(std::make_unique<LineClient>(l.port));
    ASSERT_EQ(clients.back()->request(R"({"cmd":"toggle"})"), R"({"ok":true})") << i;
  }
  LineClient extra(l.port);
  EXPECT_TRUE(extra.closed_by_peer());
  clients.pop_back();
  // The freed place is taken again once the server has seen the close.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    LineClient again(l.port);
    served = again.request(R"({"cmd":"toggle"})") == std::optional<std::string>(R"({"ok":true})");
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST(ControlSocket, AnHttpRequestEndsTheConnectionBeforeItsBodyIsObeyed) {
  // What a page at another origin makes the browser send: header lines, then command lines as
  // the body.
  const std::string commands = "{\"cmd\":\"pause\"}\n{\"cmd\":\"volume\",\"value\":0.02}\n";
  const std::string requests[] = {
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n\r\n" + commands,
      "GET /x?y=1 HTTP/1.0\r\n\r\n" + commands,
      "OPTIONS * HTTP/1.1\n" + commands,
  };
  for (const auto& text : requests) {
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    Listening l;
    LineClient client(l.port);
    ASSERT_TRUE(client.send(text));
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_EQ(l.loop->wait_command(core::Clock::now() + std::chrono::milliseconds(300)), std::nullopt);
  }
  // Anything else as a first line keeps its reply, and a request line later on is just a bad line.
  auto not_json = [](const std::optional<std::string>& reply) {
    return reply && reply->starts_with(R"({"error":")") && reply->ends_with(R"(","ok":false})");
  };
  Listening l;
  LineClient client(l.port);
  EXPECT_TRUE(not_json(client.request("POST / HTTP/2")));
  EXPECT_EQ(client.request("{\"cmd\":\"toggle\"}"), R"({"ok":true})");
  EXPECT_TRUE(not_json(client.request("GET / HTTP/1.1")));
  EXPECT_EQ(client.request("{\"cmd\":\"toggle\"}"), R"({"ok":true})");
}

TEST(ControlSocket, RequestLinesAreToldFromOtherLines) {
  const std::pair<const char*, bool> cases[] = {
      {"POST / HTTP/1.1", true},          {"GET /a?b HTTP/1.0", true},     {"M-SEARCH * HTTP/1.1", true},
      {"get http://x/ HTTP/1.1", true},   {"POST / HTTP/2", false},        {"POST /  HTTP/1.1", false},
      {"POST HTTP/1.1", false},           {" POST / HTTP/1.1", false},     {"PO(ST / HTTP/1.1", false},
      {R"({"cmd":"toggle"})", false},     {"", false},                     {"HTTP/1.1", false},
  };
  for (const auto& [line, http] : cases) EXPECT_EQ(is_http_request_line(line), http) << line;
}

// Takes every place with clients that `hold` keeps busy (and `meanwhile`, if given, every half
// second while a newcomer waits), then waits for the newcomer to be served.
bool served_once_places_free(void (*hold)(LineClient&), std::chrono::milliseconds client_wait,
                             void (*meanwhile)(LineClient&) = nullptr) {
  Listening l;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < max_connections; ++i) {
    clients.push_back(std::make_unique<LineClient>(l.port, client_wait));
    if (clients.back()->request(R"({"cmd":"toggle"})") != std::optional<std::string>(R"({"ok":true})")) return false;
  }
  {
    LineClient turned_away(l.port);
    EXPECT_TRUE(turned_away.closed_by_peer()) << "a place was free";
  }
  for (auto& c : clients) hold(*c);
  auto until = std::chrono::steady_clock::now() + connection_idle_limit + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (meanwhile)
      for (auto& c : clients) meanwhile(*c);
    LineClient again(l.port);
    if (again.request(R"({"cmd":"toggle"})") == std::optional<std::string>(R"({"ok":true})")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

TEST(ControlSocket, ClientsThatNeverReadFreeTheirPlaces) {
  // Each asks for the state over and over without reading a reply, until the socket buffers
  // are full (its own send gives up soon).
  auto flood = [](LineClient& c) {
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "{\"cmd\":\"state\"}\n";
    for (int round = 0; round < 64 && c.send(lines); ++round) {
    }
  };
  EXPECT_TRUE(served_once_places_free(flood, std::chrono::milliseconds(200)));
}

TEST(ControlSocket, IdleClientsFreeTheirPlaces) {
  EXPECT_TRUE(served_once_places_free([](LineClient&) {}, std::chrono::milliseconds(5000)));
  // A byte now and then, never a line feed: still idle.
  EXPECT_TRUE(served_once_places_free([](LineClient&) {}, std::chrono::milliseconds(5000),
                                      [](LineClient& c) { c.send(" "); }));
}

TEST(ControlSocket, OnlyLoopbackAddressesAreTaken) {
  struct Case {
    const char* address;
    const char* error;  // empty: taken
  };
  const Case cases[] = {
      {"127.0.0.1:5555", ""},
      {"127.1.2.3:0", ""},
      {"[::1]:5555", ""},
      {"0.0.0.0:5555", "ipc: `0.0.0.0:5555` is not a loopback address; the control socket listens only on one"},
      {"192.168.1.10:5555", "ipc: `192.168.1.10:5555` is not a loopback address; the control socket listens only on one"},
      {"[::]:5555", "ipc: `[::]:5555` is not a loopback address; the control socket listens only on one"},
      {"localhost:5555", "ipc: invalid socket address `localhost:5555`"},
      {"127.0.0.1", "ipc: invalid socket address `127.0.0.1`"},
      {"127.0.0.1:", "ipc: invalid socket address `127.0.0.1:`"},
      {"127.0.0.1:65536", "ipc: invalid socket address `127.0.0.1:65536`"},
      {"127.0.0.1:-1", "ipc: invalid socket address `127.0.0.1:-1`"},
      {"::1:5555", "ipc: invalid socket address `::1:5555`"},
      {"[::1]5555", "ipc: invalid socket address `[::1]5555`"},
      {"", "ipc: invalid socket address ``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = parse_listen_address(c.address);
    if (*c.error == '\0') {
      EXPECT_TRUE(parsed) << parsed.error().full();
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(ControlSocket, APortInUseIsABindError) {
  Listening first;
  auto loop = std::make_shared<core::EventLoop>();
  auto again = start_ipc_listener(fmt::format("127.0.0.1:{}", first.port), first.shared, loop->proxy());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("Address already in use"), std::string::npos) << again.error().full();
}

}  // namespace
}  // namespace korvel_player::native::ipc
