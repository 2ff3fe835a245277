// The player bridge's pieces on their own: the argument list, the log tail, the position file
// and the one-shot control request against peers that misbehave.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "server/player/bridge.hpp"
#include "server/player/launch.hpp"
#include "tests/server/player/player_support.hpp"

namespace korvel_server::native {
namespace {

namespace fs = std::filesystem;
using korvel_test::make_temp_dir;
using korvel_test::run_sync;

// Takes its launch by value, so a test can pass a temporary or go on using its own copy.
std::vector<std::string> args_of(PlayerLaunch launch) { return build_player_args(launch); }

// Sets only the four fields a launch needs here. The others keep the defaults of PlayerLaunch,
// which give mode normal, volume 1.000 and none of the optional groups, so a test changes just
// what it is about.
PlayerLaunch base() {
  PlayerLaunch l;
  l.stream_url = "http://127.0.0.1:10300/api/stream/7";
  l.title = "Korvel";
  l.ipc_addr = "127.0.0.1:4000";
  l.profile = "balanced";
  return l;
}

// The fixed head is --player and six flag and value pairs, 1 + 6 * 2 = 13 strings, so the optional
// groups start at index 13. The list must hold at least those 13. A flag added to the head moves
// this offset and the fixed indices used in the tests.
std::vector<std::string> tail_after_volume(const std::vector<std::string>& args) {
  return std::vector<std::string>(args.begin() + 13, args.end());
}

// Compares the whole list, so order, count and the three decimals of the volume are all pinned.
// Other tests rely on the places: 2 is the stream address, 4 the title, 8 the mode, 10 the control
// address and 12 the volume.
TEST(PlayerArgs, TheFixedHeadInOrder) {
  EXPECT_EQ(args_of(base()), (std::vector<std::string>{"--player", "--url", "http://127.0.0.1:10300/api/stream/7",
                                                       "--title", "Korvel", "--profile", "balanced", "--mode",
                                                       "normal", "--ipc", "127.0.0.1:4000", "--volume", "1.000"}));
}

TEST(PlayerArgs, OptionalGroupsFollowTheirRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    // Edits a fresh base launch in place, so a case names only the fields that differ.
    std::function<void(PlayerLaunch&)> change;
    V tail;
  };
  // An empty tail means the group is left out. The skip range needs both values and an end beyond
  // the start: 85 and 175.5 are sent, while 85 and 85, 90 and 85, or 85 alone send nothing.
  const Case cases[] = {
      {"start 1.0 is not passed", [](auto& l) { l.start = 1.0; }, {}},
      {"start rounds to one decimal", [](auto& l) { l.start = 83.42; }, {"--start", "83.4"}},
      {"skip range with two decimals", [](auto& l) { l.skip_start = 85; l.skip_end = 175.5; },
       {"--skip-start", "85.00", "--skip-end", "175.50"}},
      {"equal skip values", [](auto& l) { l.skip_start = 85; l.skip_end = 85; }, {}},
      {"reversed skip range", [](auto& l) { l.skip_start = 90; l.skip_end = 85; }, {}},
      {"only one skip value", [](auto& l) { l.skip_start = 85; }, {}},
      {"episodes", [](auto& l) { l.episode_index = 3; l.episode_count = 12; },
       {"--episode-index", "3", "--episode-count", "12"}},
      {"subtitles", [](auto& l) { l.sub_url = "http://127.0.0.1:10300/api/stream/7/subs/1"; },
       {"--sub-url", "http://127.0.0.1:10300/api/stream/7/subs/1"}},
      {"frame generation comes before the start",
       [](auto& l) { l.framegen = FrameGenLaunch{"rife", 3}; l.start = 10; },
       {"--framegen", "on", "--fg-engine", "rife", "--fg-mult", "3", "--start", "10.0"}},
  };
  for (const Case& c : cases) {
    // A new base for each case keeps one case's change out of the next.
    PlayerLaunch l = base();
    c.change(l);
    EXPECT_EQ(tail_after_volume(args_of(l)), c.tail) << c.name;
  }
  PlayerLaunch quiet = base();
  // 0.8f is not exactly 0.8, and the three decimals of the argument hide the difference.
  quiet.volume = 0.8f;
  quiet.mode = PlayerMode::fullscreen;
  auto args = args_of(quiet);
  EXPECT_EQ(args[8], "fullscreen");
  EXPECT_EQ(args[12], "0.800");
}

TEST(PlayerArgs, ModesAndFrameGenerationFromTheConfiguration) {
  EXPECT_EQ(player_mode("pip"), PlayerMode::pip);
  EXPECT_EQ(player_mode("fullscreen"), PlayerMode::fullscreen);
  // The match is case-sensitive, and a word it does not know, the empty one included, falls back
  // to normal instead of failing.
  EXPECT_EQ(player_mode("PIP"), PlayerMode::normal);
  EXPECT_EQ(player_mode("normal"), PlayerMode::normal);
  EXPECT_EQ(player_mode(""), PlayerMode::normal);

  korvel_parser::config::PlayerConfig player;
  // Frame generation is off by default, and then there are no settings at all rather than settings
  // marked as off.
  EXPECT_FALSE(framegen_settings(player));
  player.framegen.enabled = true;
  // The multiplier is held between 2 and 3: 0 and 1 rise to 2, 7 drops to 3. The first pair is
  // spelled out because it gives the list its element type; bare braces have none of their own.
  for (auto [configured, sent] : {std::pair{0u, 2u}, {1u, 2u}, {2u, 2u}, {3u, 3u}, {7u, 3u}}) {
    player.framegen.multiplier = configured;
    auto fg = framegen_settings(player);
    ASSERT_TRUE(fg);
    EXPECT_EQ(fg->engine, "rife");
    EXPECT_EQ(fg->multiplier, sent) << configured;
  }
}

TEST(PlayerLog, TailKeepsTheLastFourLinesThatSaySomething) {
  std::string dir = make_temp_dir();
  struct Case {
    const char* name;
    // Without a value the log is not created, which is the case of a player that left no file.
    std::optional<std::string> text;
    std::string tail;
  };
  // Noise and blank lines are dropped before the four are counted. In the first case a, b, c, d
  // and e remain, so the tail is b to e; taking the last four raw lines first would have lost b to
  // the libEGL line. The carriage return after c goes too, while blanks inside a kept line stay.
  const Case cases[] = {
      {"noise, blanks and a carriage return",
       "a\n WARN korvel_player::gpu: adapter lost\nb\n   \nc\r\nlibEGL warning: no dri2\nd\ne", "b | c | d | e"},
      {"fewer than four", "first\nsecond\n", "first | second"},
      {"a line keeps its blanks", "  indented  \n", "  indented  "},
      {"only noise and blank lines", "Xlib: XSETTINGS missing\n\n\t\n", ""},
      {"the GPU library's adapter warnings",
       "Warning: Vulkan shaderUniform*ArrayDynamicIndexing required.\n"
       " - While initializing adapter (backend=BackendType::Vulkan)\n"
       "    at InitializeImpl (/__w/dawn/dawn/src/dawn/native/vulkan/PhysicalDeviceVk.cpp:211)\n"
       "Error: cannot create the window: no\n",
       "Error: cannot create the window: no"},
      {"invalid UTF-8", std::string("bad \xff line\n"), ""},
      {"no file", std::nullopt, ""},
  };
  // Each case gets its own file name, so the one without a file cannot find the text of an earlier
  // case.
  int n = 0;
  for (const Case& c : cases) {
    fs::path path = fs::path(dir) / ("log" + std::to_string(n++));
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // tail is read.
    if (c.text) std::ofstream(path, std::ios::binary) << *c.text;
    EXPECT_EQ(log_tail(path), c.tail) << c.name;
  }
  // The level alone does not make a line noise: the same WARN from the gpu module is dropped in
  // the first case above, but one from the ui module has to reach the user.
  EXPECT_FALSE(player_log_is_noise("WARN korvel_player::ui: not the GPU layer"));
}

TEST(PlayerPositionFile, TheFirstTwoPiecesCountAndTheFileGoes) {
  std::string dir = make_temp_dir();
  // The position file's place follows the environment, so both variables point into the temporary
  // folder until the test ends.
  korvel_test::ScopedEnv tmp("TMPDIR", dir);
  korvel_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  // The streams below do not create folders, so the test stops here if the private one is not
  // available.
  ASSERT_TRUE(korvel_platform::private_runtime_dir());
  EXPECT_EQ(position_file(4242), fs::path(dir) / "korvel" / "korvel-player-4242.pos");
  struct Case {
    std::string text;
    double time_pos, duration;
  };
  // The bridge starts at 1.0 and 2.0, so those numbers mean that nothing was taken: a lone 12.5
  // does not even change the position. In the last case "12.5 " uses 5 of the 64 bytes, leaving 59
  // for 1440 and 55 zeros, which is 1.44e58.
  const Case cases[] = {
      {"12.5 1440.0", 12.5, 1440.0},
      {"12.5\n1440 7", 12.5, 1440.0},
      {"12.5", 1.0, 2.0},
      {"x 1440", 1.0, 2.0},
      // Only the first 64 bytes are read: here they end in the middle of the duration.
      {"12.5 1440" + std::string(100, '0'), 12.5, 1.44e58},
  };
  for (const Case& c : cases) {
    std::ofstream(position_file(4242)) << c.text;
    // The bridge needs some child process to own; /bin/true merely fills that place, and the
    // file's number 4242 has nothing to do with its pid.
    NativePlayerBridge bridge{korvel_platform::ChildProcess::spawn({.program = "/bin/true"}).value(), "", "", "", "",
                              1.0, 2.0, PlayerMode::normal};
    take_position_file(4242, bridge);
    EXPECT_EQ(bridge.time_pos, c.time_pos) << c.text;
    EXPECT_EQ(bridge.duration, c.duration) << c.text;
    // The file goes even when its text was refused.
    EXPECT_FALSE(fs::exists(position_file(4242))) << c.text;
  }
}

TEST(PlayerPositionFile, OnlyARegularFileOfOursIsRead) {
  // A FIFO would hold the reader for ever, a link could point anywhere (a huge file, another
  // user's): neither is read nor removed, and the last known values stay.
  std::string dir = make_temp_dir();
  korvel_test::ScopedEnv tmp("TMPDIR", dir);
  korvel_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  ASSERT_TRUE(korvel_platform::private_runtime_dir());
  // Holds a valid position, so a reader that followed the link would show itself by setting 12.5
  // and 1440.
  const fs::path target = fs::path(dir) / "elsewhere";
  std::ofstream(target) << "12.5 1440.0";
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    fs::path path = position_file(4243);
    plant(path);
    NativePlayerBridge bridge{korvel_platform::ChildProcess::spawn({.program = "/bin/true"}).value(), "", "", "", "",
                              1.0, 2.0, PlayerMode::normal};
    take_position_file(4243, bridge);
    EXPECT_EQ(bridge.time_pos, 1.0);
    EXPECT_EQ(bridge.duration, 2.0);
    // Asks about the entry itself. Following the link would only tell that its target exists.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    // Frees the name for the next case; for the link this removes the link and leaves the target.
    fs::remove(path);
  }
  EXPECT_EQ(korvel_platform::read_file(target).value(), "12.5 1440.0");
}

TEST(PlayerPositionFile, TheRuntimeFolderIsOursAlone) {
  std::string dir = make_temp_dir();
  korvel_test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  korvel_test::ScopedEnv tmp("TMPDIR", dir);
  // Without XDG_RUNTIME_DIR the folder lies under TMPDIR and carries the user's number, so user
  // 1000 gets korvel-1000.
  const fs::path own = fs::path(dir) / fmt::format("korvel-{}", ::geteuid());
  EXPECT_EQ(korvel_platform::runtime_dir(), own);
  // One left with the others' rights loses them; a link or a file in its place is refused.
  fs::create_directory(own);
  fs::permissions(own, fs::perms::all);
  // The folder starts with mode 0777 and has to come back as 0700, still under the same name.
  ASSERT_EQ(korvel_platform::private_runtime_dir(), own);
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  fs::remove(own);
  fs::create_directory(fs::path(dir) / "planted");
  // The link leads to a folder of the same user, so it is the link that is refused and not a
  // foreign owner.
  fs::create_directory_symlink(fs::path(dir) / "planted", own);
  EXPECT_FALSE(korvel_platform::private_runtime_dir());
  fs::remove(own);
  std::ofstream(own) << "x";
  EXPECT_FALSE(korvel_platform::private_runtime_dir());
}

// A loopback listener that misbehaves in one way for each connection it takes.
class Peer {
 public:
  // In each way the peer first reads the request once. It accepts a single connection, so every
  // request needs a Peer of its own.
  enum class Way { silent, close_after_read, answer_without_newline, answer_garbage };
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once even if the thread has not reached accept.
  explicit Peer(Way way) : way_(way) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, which lets the system pick a free one; getsockname then reads back which
    // one it was.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    // Started last, because the thread uses the socket and the members through this.
    thread_ = std::thread([this] {
      int conn = ::accept(fd_, nullptr, nullptr);
      // The destructor's shutdown ends up here when no client ever connected.
      if (conn < 0) return;
      char buf[256];
      ssize_t n = ::read(conn, buf, sizeof buf);
      // A failed read returns -1, which must not become a huge length, so it counts as nothing
      // received.
      received_.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (way_ == Way::answer_without_newline) (void)!::write(conn, "{\"ok\":true}", 11);
      if (way_ == Way::answer_garbage) (void)!::write(conn, "{\"ok\":\n", 7);
      if (way_ == Way::silent) {
        char rest[16];
        (void)!::read(conn, rest, sizeof rest);  // until the client gives up
      }
      ::close(conn);
    });
  }
  // The order matters: shutdown wakes a thread still waiting in accept, join waits until it has
  // finished with the descriptor, and only then is the descriptor closed.
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits for the thread, so the text is complete and needs no lock. With a silent peer that means
  // waiting until the client has closed its end.
  std::string received() {
    thread_.join();
    // Joining a thread twice throws, so an empty one takes its place for the destructor to join.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  Way way_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST(PlayerRequest, FailuresCarryTheirOwnTexts) {
  using Way = Peer::Way;
  {
    Peer peer(Way::silent);
    auto reply = run_sync(ipc_request(peer.address(), korvel_core::json::Value::object().set("cmd", "state")));
    ASSERT_FALSE(reply);
    // The peer keeps the connection open without answering, so only the request's own time limit
    // can end the wait.
    EXPECT_EQ(reply.error().message(), "deadline has elapsed");
    EXPECT_EQ(peer.received(), "{\"cmd\":\"state\"}\n");
  }
  {
    Peer peer(Way::close_after_read);
    auto reply = run_sync(ipc_request(peer.address(), korvel_core::json::Value::object().set("cmd", "state")));
    ASSERT_FALSE(reply);
    // The stream ended before a single byte of an answer, which is told apart from an answer that
    // is merely cut short.
    EXPECT_EQ(reply.error().message(), "the player closed the socket");
  }
  {
    Peer peer(Way::answer_without_newline);
    auto reply = run_sync(ipc_request(peer.address(), korvel_core::json::Value::object().set("cmd", "x")));
    // The end of the stream closes a line as well as a newline does, so a whole object without one
    // is still a reply.
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_EQ(*reply, korvel_core::json::Value::object().set("ok", true));
  }
  {
    Peer peer(Way::answer_garbage);
    auto reply = run_sync(ipc_request(peer.address(), korvel_core::json::Value::object().set("cmd", "x")));
    ASSERT_FALSE(reply);
    // The parser's message is passed on with its position; the exact column is left open.
    EXPECT_NE(reply.error().message().find("at line 1 column"), std::string::npos) << reply.error().message();
  }
  // Nothing listens on this port, so the connection itself fails and the system's own text comes
  // back.
  auto port = free_local_port();
  ASSERT_TRUE(port);
  auto refused = run_sync(ipc_request("127.0.0.1:" + std::to_string(*port), korvel_core::json::Value::object()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Connection refused");
}

}  // namespace
}  // namespace korvel_server::native
