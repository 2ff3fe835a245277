// The casting routes against fake receivers on the loopback: discovery (the global broadcast
// off, the LAN probe on 127.0.0.1), the answers and error texts of the connection, the command
// lines each route writes, and a new connection replacing the old one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "server/cast/discovery.hpp"
#include "server/cast/network.hpp"
#include "server/routes/cast.hpp"
#include "tests/server/media/stream_netns.hpp"
#include "tests/server/support/fake_receiver.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes {
namespace {

using korvel_test::Api;
using korvel_test::FakeDiscoveryResponder;
using korvel_test::FakeReceiver;
using korvel_test::make_state;

// Nothing leaves the machine: no global broadcast, the LAN address is the loopback's.
korvel_server::cast::Network loopback_network(std::uint16_t discovery_port = 50656) {
  korvel_server::cast::Network n;
  n.global_broadcast = false;
  n.sweep = true;
  n.probe_address = "127.0.0.1";
  n.discovery_port = discovery_port;
  return n;
}

std::string connect_body(std::uint16_t port, std::string extra = {}) {
  return fmt::format(R"({{"addr":"127.0.0.1","port":{}{}}})", port, extra);
}

// Each test gets a new state and a disconnect on both sides of its body. The receivers are locals
// of the test body, so they are already gone when TearDown runs.
class CastRoutes : public testing::Test {
 protected:
  void SetUp() override {
    // The network setting belongs to no state object and lasts from one test to the next, so it is
    // set anew here. A test that needs another port or address calls `set_network` again in its
    // body.
    korvel_server::cast::set_network(loopback_network());
    api_.post("/api/cast/disconnect");
  }
  void TearDown() override { api_.post("/api/cast/disconnect"); }
  Api api_{make_state()};
};

TEST_F(CastRoutes, DiscoveryListsEachSenderOnceWithItsNameAndPort) {
  // Every responder shares one port on its own loopback address, as receivers on a /24 would.
  FakeDiscoveryResponder first("127.0.0.5", 0, {R"({"name":"Kitchen","port":7000})", R"({"name":"Again","port":1})"});
  // The first responder asks for port 0 and takes the one the system picks; the others then bind
  // that same number on their own addresses, because one sweep uses a single discovery port.
  const std::uint16_t port = first.port();
  FakeDiscoveryResponder no_name("127.0.0.6", port, {R"({"port":7001})", R"({"name":5})", "not json", "[1]"});
  // A negative port does not drop the device; it is listed with the default 50655.
  FakeDiscoveryResponder bad_ports("127.0.0.7", port, {R"({"name":"Hall","port":-1})"});
  // 70000 does not fit a 16-bit port, yet it is passed on as it came, while the unknown key
  // `extra` is left out of the answer.
  FakeDiscoveryResponder big_port("127.0.0.8", port, {R"({"name":"Большой","port":70000,"extra":true})"});
  FakeDiscoveryResponder own("127.0.0.1", port, {R"({"name":"Self"})"});
  // This has to come after the responders are bound, since the port is known only then.
  korvel_server::cast::set_network(loopback_network(port));

  auto answer = api_.get("/api/cast/devices");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.body,
            R"({"devices":[{"addr":"127.0.0.5","name":"Kitchen","port":7000},)"
            R"({"addr":"127.0.0.7","name":"Hall","port":50655},)"
            R"({"addr":"127.0.0.8","name":"Большой","port":70000}]})");
  ASSERT_FALSE(first.received().empty());
  EXPECT_EQ(first.received()[0], "KORVEL_DISCOVER");
  // The machine's own host number gets no datagram of the sweep.
  EXPECT_TRUE(own.received().empty());
}

TEST(CastDiscovery, RepliesThatGiveNoDeviceAndPortsThatFallBack) {
  struct Case {
    std::string reply;
    std::string device;  // empty: none
  };
  // A port that is a fraction, a string, negative or absent becomes 50655, while
  // 18446744073709551615, the largest unsigned 64-bit value, is kept whole. The stray byte 0xFF in
  // a name turns into U+FFFD, written as EF BF BD. The last reply is well formed, but with 2048
  // letters in its name it is 2059 bytes long, and its length alone costs it the device.
  const Case cases[] = {
      {R"({"name":"A"})", R"({"addr":"192.0.2.1","name":"A","port":50655})"},
      {R"({"name":"A","port":5.5})", R"({"addr":"192.0.2.1","name":"A","port":50655})"},
      {R"({"name":"A","port":"7"})", R"({"addr":"192.0.2.1","name":"A","port":50655})"},
      {R"({"name":"A","port":-3})", R"({"addr":"192.0.2.1","name":"A","port":50655})"},
      {R"({"name":"A","port":18446744073709551615})", R"({"addr":"192.0.2.1","name":"A","port":18446744073709551615})"},
      {"{\"name\":\"A\xff\"}", "{\"addr\":\"192.0.2.1\",\"name\":\"A\xEF\xBF\xBD\",\"port\":50655}"},
      {R"({"port":1})", ""},
      {R"({"name":null})", ""},
      {R"("name")", ""},
      {"", ""},
      {R"({"name":"A"} trailing)", ""},
      {R"({"name":")" + std::string(2048, 'x') + R"("})", ""},
  };
  for (const auto& c : cases) {
    // The trace shows just the first 60 bytes, so that the reply of over two thousand does not
    // flood a failure message.
    SCOPED_TRACE(c.reply.substr(0, 60));
    auto device = korvel_server::cast::device_of_reply("192.0.2.1", c.reply);
    // No device is turned into an empty string, which lets one comparison serve both kinds of row.
    EXPECT_EQ(device ? korvel_core::json::to_json(*device) : std::string(), c.device);
  }
}

TEST(CastNetwork, LanAddressAndLoopbackRewrite) {
  korvel_server::cast::set_network(loopback_network());
  EXPECT_EQ(korvel_server::cast::local_lan_ip(), "127.0.0.1");
  auto unroutable = loopback_network();
  // Text that does not parse as an address leaves no route to probe, so the lookup gives `nullopt`
  // instead of an error.
  unroutable.probe_address = "not an address";
  korvel_server::cast::set_network(unroutable);
  EXPECT_EQ(korvel_server::cast::local_lan_ip(), std::nullopt);
  // Without a LAN address the URL stays as it is, loopback included.
  EXPECT_EQ(korvel_server::cast::rewrite_loopback_url("http://127.0.0.1:10300/api/stream/1"), "http://127.0.0.1:10300/api/stream/1");
}

// This test is not in the fixture, so it sets the network and makes its Api itself.
TEST(CastNetwork, PlayHandsTheReceiverAddressesOnTheLanAddress) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto n = loopback_network();
  n.probe_address = korvel_test::stream::upstream_a;
  korvel_server::cast::set_network(n);
  // Checked before anything is sent, because without a LAN address the URLs would go out unchanged
  // and the comparison below would fail for a less obvious reason.
  ASSERT_EQ(korvel_server::cast::local_lan_ip(), korvel_test::stream::upstream_a);
  FakeReceiver receiver;
  Api api(make_state());
  ASSERT_EQ(api.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  auto answer = api.post("/api/cast/play",
                         R"({"url":"http://127.0.0.1:10300/api/stream/3?a=127.0.0.1","subs":["http://127.0.0.1:10300/api/stream/3/subs/0","http://localhost:10300/x"]})");
  EXPECT_EQ(answer.status, 200) << answer.body;
  auto lines = receiver.wait_lines(2);
  // The first line is the status request that connect sends by itself; the play command is the
  // second. With no title, position or hls in the request, the command carries "Korvel", 0.0 and
  // false.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            R"({"hls":false,"position":0.0,"subs":["http://203.0.113.10:10300/api/stream/3/subs/0","http://localhost:10300/x"],)"
            R"("title":"Korvel","type":"play","url":"http://203.0.113.10:10300/api/stream/3?a=203.0.113.10"})");
}

TEST_F(CastRoutes, ConnectAsksForTheStatusAndAnswersIt) {
  FakeReceiver receiver;
  // A null name is accepted just like a missing one.
  auto answer = api_.post("/api/cast/connect", connect_body(receiver.port(), R"(,"name":null)"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // The reply is passed on as it came, its keys in ascending order.
  EXPECT_EQ(answer.body, R"({"ok":true,"status":{"duration":60,"position":12.5,"state":"playing"}})");
  // Waiting is needed here, because the route can answer before the receiver has counted the line.
  EXPECT_EQ(receiver.wait_lines(1), std::vector<std::string>{R"({"type":"status"})"});
}

TEST_F(CastRoutes, ConnectRefusesAddressesThatAreNotASocketAddress) {
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // In turn: an address that already has a port, IPv6 without brackets, a bracket left open, a
  // host name, nothing, and three octets instead of four. A host name is refused and not looked
  // up. The requests leave the port out, so the address is the only thing to complain about.
  for (const char* addr : {"127.0.0.1:5000", "::1", "[::1", "localhost", "", "1.2.3"}) {
    SCOPED_TRACE(addr);
    auto answer = api_.post("/api/cast/connect", fmt::format(R"({{"addr":"{}"}})", addr));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"error":"bad addr: invalid socket address syntax","status":400})");
  }
  // The connection made before stays.
  EXPECT_EQ(api_.get("/api/cast/status").status, 200);
  // Still one connection: neither the refused requests nor the status opened another to this
  // receiver.
  EXPECT_EQ(receiver.connections(), 1);
}

// Every row first makes a good connection and then a bad one, so the last check shows that a
// failed connect also drops the connection it was meant to replace.
TEST_F(CastRoutes, ConnectFailuresEmptyTheSlot) {
  struct Case {
    // The script gets each line the receiver reads. A string is written back as it stands, so it
    // must bring its own line feed; `nullopt` closes the connection.
    const char* what;
    FakeReceiver::Script script;
    std::string error;
  };
  // Positions in the error texts can be counted off: in `{} {}` the second value starts at column
  // 4, counted from one, and in the UTF-8 row the byte 0xC3 follows six bytes, so it is byte 6,
  // counted from zero. 70 * 1024 is 71680 bytes, past the limit of 65536; without the limit that
  // reply would be read as a plain `{}`.
  const Case cases[] = {
      {"closes at once", [](const std::string&) { return std::optional<std::string>(); }, "receiver closed connection"},
      {"answers two values", [](const std::string&) { return std::optional<std::string>("{} {}\n"); },
       "bad reply: trailing characters at line 1 column 4"},
      {"answers past the line limit",
       [](const std::string&) { return std::optional<std::string>(std::string(70 * 1024, ' ') + "{}\n"); },
       "read: reply line longer than 65536 bytes"},
      // Refused once the limit is passed, not gathered until the reply's time runs out.
      {"streams past the line limit without a line feed",
       [](const std::string&) { return std::optional<std::string>(std::string(300 * 1000, ' ')); },
       "read: reply line longer than 65536 bytes"},
      {"answers bytes that are not UTF-8", [](const std::string&) { return std::optional<std::string>("{\"a\":\"\xc3\x28\"}\n"); },
       "read: stream did not contain valid UTF-8 (invalid byte sequence at byte 6 of the line)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReceiver good;
    ASSERT_EQ(api_.post("/api/cast/connect", connect_body(good.port())).status, 200);
    FakeReceiver bad(c.script);
    auto answer = api_.post("/api/cast/connect", connect_body(bad.port()));
    EXPECT_EQ(answer.status, 502);
    // The error text goes through the JSON writer so that it is quoted and escaped the same way as
    // in the route's answer.
    EXPECT_EQ(answer.body, fmt::format(R"({{"error":{},"status":502}})", korvel_core::json::to_json(korvel_core::json::Value(c.error))));
    EXPECT_EQ(api_.get("/api/cast/status").body, R"({"error":"not connected","status":502})");
  }
}

TEST_F(CastRoutes, AForeignPageCannotSweepTheNetworkNorEmptyTheSlot) {
  FakeDiscoveryResponder responder("127.0.0.5", 0, {R"({"name":"Kitchen","port":7000})"});
  korvel_server::cast::set_network(loopback_network(responder.port()));
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // The receiver counts a line once its answer is out, which the connect may see first.
  ASSERT_EQ(receiver.wait_lines(1).size(), 1u);
  for (const char* path : {"/api/cast/devices", "/api/cast/status"}) {
    SCOPED_TRACE(path);
    // The Origin header alone makes this a foreign request. Both routes are GETs with effects: one
    // sends datagrams over the network, the other writes to the receiver and empties the slot if
    // that fails.
    auto refused = api_.call("GET", path, "", {{"origin", "http://evil.example"}});
    EXPECT_EQ(refused.status, 403) << refused.body;
  }
  EXPECT_TRUE(responder.received().empty()) << "a datagram went out for a foreign page";
  EXPECT_EQ(receiver.lines().size(), 1u) << "the receiver was asked for a foreign page";
  EXPECT_EQ(receiver.connections(), 1);
  // The page's own origin is served.
  auto own = api_.call("GET", "/api/cast/devices", "", {{"origin", "http://127.0.0.1:10300"}});
  EXPECT_EQ(own.status, 200);
  // The same responder now gets its datagram, which proves that the silence before came from the
  // refusal and not from a wrong port.
  EXPECT_FALSE(responder.received().empty());
}

// The play fills the socket and gets stuck in its write, and the status comes in behind it. Both
// have to end by themselves with an error, and the slot has to be empty afterwards.
TEST_F(CastRoutes, AReceiverThatStopsReadingHoldsUpNoRoute) {
  using namespace std::chrono_literals;
  // Declared before the receiver: going away, it frees a write that never gave up.
  std::future<korvel_test::Answer> play, status;
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  receiver.stop_reading();
  // A command larger than the sockets' buffers can hold: its write cannot end by itself.
  std::string title(7 * 1024 * 1024, 'x');
  // `launch::async` gives the play a thread of its own. Without it the call could be deferred, and
  // `wait_for` would report that instead of running it.
  play = std::async(std::launch::async,
                    [&] { return api_.post("/api/cast/play", fmt::format(R"({{"url":"u","title":"{}"}})", title)); });
  // Gives the play time to get into its write, so that the status arrives while the connection is
  // busy.
  std::this_thread::sleep_for(300ms);
  status = std::async(std::launch::async, [&] { return api_.get("/api/cast/status"); });
  // `wait_for` with a bound turns a hang into a failed test; a bare `get` would block for as long
  // as the write does.
  ASSERT_EQ(play.wait_for(40s), std::future_status::ready) << "the write to the receiver never gave up";
  EXPECT_EQ(play.get().body, R"({"error":"write: Connection timed out","status":502})");
  ASSERT_EQ(status.wait_for(40s), std::future_status::ready) << "the status waited behind the play";
  // The status shares the fate of the connection it waited for. Just the code is checked here, not
  // the text.
  EXPECT_EQ(status.get().status, 502);
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"error":"not connected","status":502})");
}

TEST_F(CastRoutes, ConnectToAClosedPortDropsTheConnectionBefore) {
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // A receiver is opened to learn a free port and destroyed at the end of the block, so nothing
  // listens there when connect tries it.
  std::uint16_t closed = 0;
  {
    FakeReceiver gone;
    closed = gone.port();
  }
  auto answer = api_.post("/api/cast/connect", connect_body(closed));
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, R"({"error":"connect: Connection refused","status":502})");
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"error":"not connected","status":502})");
  // The old receiver sees its connection end, so the socket was really closed and not merely
  // forgotten by the slot.
  EXPECT_TRUE(receiver.wait_ended(1));
}

TEST_F(CastRoutes, ABlankFirstLineCountsAsOk) {
  // The reply holds nothing but white space. Connect does not wait for another line and puts
  // `{"ok":true}` in as the status, unlike the status route, which reads on past blank lines.
  FakeReceiver receiver([](const std::string&) { return std::optional<std::string>(" \r\n"); });
  auto answer = api_.post("/api/cast/connect", connect_body(receiver.port()));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"status":{"ok":true}})");
}

TEST_F(CastRoutes, ANewConnectionReplacesTheOldWithoutAStop) {
  FakeReceiver first;
  // The empty string writes nothing and keeps the connection open, unlike `nullopt`, which would
  // close it.
  FakeReceiver second([](const std::string& line) {
    return line == R"({"type":"status"})" ? std::optional<std::string>("\"second\"\n") : std::optional<std::string>("");
  });
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(first.port())).status, 200);
  auto answer = api_.post("/api/cast/connect", connect_body(second.port(), R"(,"name":"")"));
  EXPECT_EQ(answer.body, R"({"ok":true,"status":"second"})");
  EXPECT_TRUE(first.wait_ended(1));
  // The first receiver saw its status request and then the end. A replaced connection gets no stop
  // line, while an explicit disconnect does send one.
  EXPECT_EQ(first.lines(), std::vector<std::string>{R"({"type":"status"})"});
  // A JSON string is a reply like any other, passed on as the whole body.
  EXPECT_EQ(api_.get("/api/cast/status").body, R"("second")");
}

TEST_F(CastRoutes, StatusSkipsBlankLinesAndHandsOnAnyValue) {
  // Counts status requests. Connect uses up case 0, so the three calls below get cases 1, 2 and 3.
  int asked = 0;
  FakeReceiver receiver([&asked](const std::string& line) -> std::optional<std::string> {
    if (line != R"({"type":"status"})") return std::string();
    switch (asked++) {
      case 0: return std::string("{}\n");
      case 1: return std::string("\n  \r\n{\"state\":\"idle\",\"a\":[1,{\"z\":1,\"b\":2}]}\r\n");
      case 2: return std::string("null\n");
      default: return std::string("12\n");
    }
  });
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // The blank lines and the carriage return are gone, and keys are sorted at each depth: the inner
  // `{"z":1,"b":2}` comes out as `{"b":2,"z":1}`. The array keeps its order.
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"a":[1,{"b":2,"z":1}],"state":"idle"})");
  // A JSON null is a valid reply and is passed on as the body, not taken for a missing one.
  EXPECT_EQ(api_.get("/api/cast/status").body, "null");
  EXPECT_EQ(api_.get("/api/cast/status").body, "12");
}

TEST_F(CastRoutes, StatusWithoutAConnectionAndAFailingStatusEmptiesTheSlot) {
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"error":"not connected","status":502})");
  int asked = 0;
  FakeReceiver receiver([&asked](const std::string&) -> std::optional<std::string> {
    // The first request must be answered, or connect itself would fail; the receiver closes on the
    // second.
    if (asked++ == 0) return std::string("{}\n");
    return std::nullopt;
  });
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // The failing call names the cause, and the one after it says "not connected". The two texts
  // together show that the slot was emptied by the failure.
  auto failed = api_.get("/api/cast/status");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"error":"receiver closed connection","status":502})");
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"error":"not connected","status":502})");
}

TEST_F(CastRoutes, PlayWritesTheCommandAndAnswersTheReply) {
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  auto answer = api_.post("/api/cast/play",
                          R"({"url":"http://192.0.2.9/a.m3u8","title":"Стальной \"рассвет\"","position":12,"hls":true,"subs":["s1","s2"]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"state":"loading"})");
  // The position is sent as a floating-point number, so 12 becomes 12.0, and the keys are in
  // ascending order whatever order the request had. The quotes in the title stay escaped, and the
  // Cyrillic goes out as plain UTF-8.
  EXPECT_EQ(receiver.wait_lines(2).back(),
            R"({"hls":true,"position":12.0,"subs":["s1","s2"],"title":"Стальной \"рассвет\"","type":"play","url":"http://192.0.2.9/a.m3u8"})");
  // An empty title is sent as the program's name.
  ASSERT_EQ(api_.post("/api/cast/play", R"({"url":"u","title":""})").status, 200);
  EXPECT_EQ(receiver.wait_lines(3).back(), R"({"hls":false,"position":0.0,"subs":[],"title":"Korvel","type":"play","url":"u"})");
  // Not connected: 502, and the body reader still answers for a bad body first.
  api_.post("/api/cast/disconnect");
  EXPECT_EQ(api_.post("/api/cast/play", R"({"url":"u"})").body, R"({"error":"not connected","status":502})");
  // With no `url` the answer is 422 although there is no connection either, so the body is checked
  // before the slot.
  EXPECT_EQ(api_.post("/api/cast/play", R"({"title":"t"})").status, 422);
}

TEST_F(CastRoutes, ControlWritesEachActionsLineAndRefusesOthers) {
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  // Request body on the left, line for the receiver on the right. A seek without a position goes
  // to 0.0 and is not refused.
  const std::pair<const char*, const char*> actions[] = {
      {R"({"action":"pause"})", R"({"type":"pause"})"},
      {R"({"action":"resume"})", R"({"type":"resume"})"},
      {R"({"action":"seek","position":42.5})", R"({"position":42.5,"type":"seek"})"},
      {R"({"action":"seek"})", R"({"position":0.0,"type":"seek"})"},
      {R"({"action":"stop"})", R"({"type":"stop"})"},
  };
  std::size_t expected = 1;
  for (const auto& [body, line] : actions) {
    SCOPED_TRACE(body);
    auto answer = api_.post("/api/cast/control", body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    EXPECT_EQ(receiver.wait_lines(++expected).back(), line);
  }
  // Action names are compared by case, so "Pause" is unknown, and the answer repeats it as it was
  // sent.
  auto unknown = api_.post("/api/cast/control", R"({"action":"Pause"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"error":"unknown action: Pause","status":400})");
  // "stop" through control keeps the connection: the status still reaches the receiver.
  EXPECT_EQ(api_.get("/api/cast/status").status, 200);
  EXPECT_EQ(receiver.wait_lines(expected + 1).back(), R"({"type":"status"})");
}

TEST_F(CastRoutes, DisconnectStopsAndClosesAndAlwaysAnswersOk) {
  // With nothing connected there is nothing to stop, and the answer is the same as after a real
  // disconnect.
  EXPECT_EQ(api_.post("/api/cast/disconnect").body, R"({"ok":true})");
  FakeReceiver receiver;
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  auto answer = api_.post("/api/cast/disconnect");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  // Wait for the end first: the stop line is sent before the socket closes, so `lines()` can then
  // be read without waiting for a count.
  EXPECT_TRUE(receiver.wait_ended(1));
  EXPECT_EQ(receiver.lines().back(), R"({"type":"stop"})");
  EXPECT_EQ(api_.post("/api/cast/control", R"({"action":"pause"})").body, R"({"error":"not connected","status":502})");
}

TEST_F(CastRoutes, AReplyPastTheTimeLimitIsNotTakenForTheNextOne) {
  // Status is answered at once and other commands with nothing. Only the play is held back, for
  // 8.5 seconds, which is longer than the route waits for a reply.
  FakeReceiver receiver([](const std::string& line) -> std::optional<std::string> {
    if (line == R"({"type":"status"})") return std::string("{}\n");
    if (line.find(R"("type":"play")") == std::string::npos) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(8500));
    return std::string(R"({"late":true})") + "\n";
  });
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  auto answer = api_.post("/api/cast/play", R"({"url":"u"})");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, R"({"error":"receiver did not reply","status":502})");
  // The lock is free again, the connection stays stored, and the late reply is dropped.
  EXPECT_EQ(api_.post("/api/cast/control", R"({"action":"pause"})").status, 200);
  // The late line arrives on the same connection ahead of the answer to this request. Getting `{}`
  // and not `{"late":true}` shows that it was thrown away and replies still match their commands.
  EXPECT_EQ(api_.get("/api/cast/status").body, "{}");
}

TEST_F(CastRoutes, AnswersToCommandsThatExpectNoneAreNotTakenAsReplies) {
  FakeReceiver receiver([](const std::string& line) -> std::optional<std::string> {
    // Cuts the command's type out with its quotes. `"type":` is 7 characters long, so the cut
    // begins at the value's opening quote, and the search from index 1 finds the closing one:
    // `{"type":"pause"}` is answered with `{"echo":"pause"}`.
    auto type = line.substr(line.find(R"("type":)") + 7);
    return R"({"echo":)" + type.substr(0, type.find('"', 1) + 1) + "}\n";
  });
  ASSERT_EQ(api_.post("/api/cast/connect", connect_body(receiver.port())).status, 200);
  EXPECT_EQ(api_.post("/api/cast/control", R"({"action":"pause"})").status, 200);
  EXPECT_EQ(api_.post("/api/cast/control", R"({"action":"seek","position":3})").status, 200);
  // Three lines: the status from connect, the pause and the seek.
  receiver.wait_lines(3);
  // The answers are written; give the loopback a moment to deliver them before the next command.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // By now the echoes of the pause and the seek lie unread on the connection. If they were not
  // dropped before the status is sent, the body would be `{"echo":"pause"}`.
  EXPECT_EQ(api_.get("/api/cast/status").body, R"({"echo":"status"})");
}

}  // namespace
}  // namespace korvel_server::routes
