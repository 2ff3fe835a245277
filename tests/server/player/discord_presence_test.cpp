// Discord rich presence: the id, the activity forms, the routes, and a fake Discord client on
// a Unix socket in a temporary runtime folder that answers, stays silent, or is not there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "server/player/discord_presence.hpp"
#include "tests/server/support/state_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_server::discord {
namespace {

namespace json = korvel_core::json;
using korvel_test::Api;
using korvel_test::make_state;
using korvel_test::ScopedEnv;

// Drives the presence routes against a fake Discord client and checks both the replies to the page
// and the frames on the socket. FakeDiscord listens in a temporary XDG_RUNTIME_DIR, and its own
// thread accepts connections, records frames and answers or stays silent. Routes reply before
// their exchange has run, so tests wait on the recorded frames or connections before asserting on
// them. The folder variable and the fake must be in place before the first post that should reach
// it. Other tests call the id, text and activity functions directly, with no socket.
struct Frame {
  std::uint32_t op;
  std::string payload;
};

// A stream socket may return fewer bytes than asked, so this reads on until n have arrived. False
// means the peer closed or the read failed; n of zero succeeds at once.
bool read_exact(int fd, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, out + done, n - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void write_frame(int fd, std::uint32_t op, const std::string& payload) {
  std::string out;
  // Both header numbers go out lowest byte first: opcode 1 with a 5-byte payload starts 01 00 00
  // 00 05 00 00 00.
  for (std::uint32_t v : {op, static_cast<std::uint32_t>(payload.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  out += payload;
  (void)!::write(fd, out.data(), out.size());
}

// "discord-ipc-0" in its own runtime folder: records every frame; answers the handshake with
// READY and each command with its nonce, a ping in front of the first reply; or never answers.
class FakeDiscord {
 public:
  enum class Way { answers, silent };
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns, even if accept has not run yet.
  explicit FakeDiscord(std::string dir, Way way) : way_(way) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/discord-ipc-0";
    std::strcpy(addr.sun_path, path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  // The serving thread may be blocked in accept or in read, and the shutdowns wake it from either.
  // The listening descriptor is closed only after the join, so its number cannot be reused while
  // the thread still holds it.
  ~FakeDiscord() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    thread_.join();
    ::close(fd_);
  }
  // Returns a copy taken under the lock, so callers can index it while the thread goes on
  // recording.
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Counts connections accepted since the start, not open ones: nothing is ever removed from
  // conns_.
  int connections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(conns_.size());
  }
  // The requests are answered before their exchange: wait for what the fake should receive.
  std::vector<Frame> wait_frames(std::size_t n) {
    // Polls for up to 500 times 20 ms, about ten seconds, then returns whatever is there. Callers
    // must check the size themselves, since a timeout is not reported.
    for (int i = 0; i < 500 && frames().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return frames();
  }
  int wait_connections(int n) {
    for (int i = 0; i < 500 && connections() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return connections();
  }

 private:
  // Serves one connection at a time on one thread. A second client is accepted only once the first
  // has closed its end, so a count of two also shows that the first connection was given up.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard lock(mutex_);
        conns_.push_back(c);
      }
      bool pinged = false;
      for (;;) {
        char head[8];
        if (!read_exact(c, head, 8)) break;
        // The header is two 4-byte numbers, the opcode and then the payload length, copied out
        // with memcpy to avoid unaligned access.
        std::uint32_t op = 0, len = 0;
        std::memcpy(&op, head, 4);
        std::memcpy(&len, head + 4, 4);
        std::string payload(len, '\0');
        if (!read_exact(c, payload.data(), len)) break;
        {
          // Recorded before any reply goes out, so a frame is visible to the test by the time the
          // client has its answer.
          std::lock_guard lock(mutex_);
          frames_.push_back({op, payload});
        }
        // Keeps reading without a reply, so a silent fake still records what arrives and notices
        // when the client hangs up.
        if (way_ == Way::silent) continue;
        if (op == 0) {
          write_frame(c, 1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
        } else if (op == 1) {
          // The ping goes ahead of the first reply on each connection, so the client has to answer
          // it and still find its own reply behind it.
          if (!pinged) {
            pinged = true;
            write_frame(c, 3, R"({"hi":1})");
          }
          auto value = json::parse(payload);
          // The reply must carry the nonce of the command it belongs to, so it is taken from the
          // received payload.
          std::string nonce(*value->find("nonce")->as_string());
          write_frame(c, 1, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":")" + nonce + "\"}");
        }
      }
      ::close(c);
    }
  }
  Way way_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards frames_ and conns_, which the serving thread fills while the test reads them.
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<int> conns_;
};

korvel_parser::config::AppConfig enabled(std::string app_id = "123") {
  korvel_parser::config::AppConfig config;
  config.discord.enabled = true;
  config.discord.app_id = std::move(app_id);
  return config;
}

// The activity of a SET_ACTIVITY frame.
json::Value activity_of(const Frame& frame) {
  auto value = json::parse(frame.payload).value();
  EXPECT_EQ(value.find("cmd")->as_string(), "SET_ACTIVITY");
  EXPECT_TRUE(value.find("args")->find("pid")->is_number());
  // Returned by value, because the parsed document it points into ends with this function.
  return *value.find("args")->find("activity");
}

TEST(DiscordPresence, ApplicationIdResolution) {
  struct Case {
    const char* configured;
    std::optional<std::string> env;
    std::string id;
  };
  // A configured id is trimmed and wins over the variable. A blank one falls back to
  // DISCORD_APP_ID exactly as set, spaces included. The built-in id applies only when the variable
  // is unset; set but empty, it gives an empty id.
  const Case cases[] = {
      {"  123 ", "456", "123"},
      {"", "456", "456"},
      {" \t", " 789 ", " 789 "},
      {"", std::nullopt, korvel_parser::config::DiscordConfig::default_app_id()},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv env("DISCORD_APP_ID", c.env);
    korvel_parser::config::DiscordConfig config;
    config.app_id = c.configured;
    EXPECT_EQ(resolve_app_id(config), c.id) << c.configured;
  }
  // An empty variable together with an empty configured id is the one way in the table above to
  // end up with no id at all.
  ScopedEnv env("DISCORD_APP_ID", "");
  auto state = make_state(enabled(""));
  Api api(state);
  EXPECT_EQ(api.get("/api/discord/status").body, R"({"app_id_set":false,"enabled":true})");
  EXPECT_EQ(api.post("/api/discord/presence", R"({"title":"T","episode_num":1})").body,
            R"({"ok":false,"reason":"no app_id"})");
  auto off = make_state();
  Api off_api(off);
  EXPECT_EQ(off_api.get("/api/discord/status").body, R"({"app_id_set":true,"enabled":false})");
  EXPECT_EQ(off_api.post("/api/discord/presence", R"({"title":"T","episode_num":1})").body,
            R"({"ok":false,"reason":"disabled"})");
  // A post refused as disabled leaves no debug event behind.
  EXPECT_TRUE(off->debug.snapshot().empty());
  // The body is checked before the enabled switch: without episode_num the answer is 422, not the
  // "disabled" reason.
  EXPECT_EQ(off_api.post("/api/discord/presence", R"({"title":"T"})").status, 422);
}

TEST(DiscordPresence, EpisodeTextsAndActivityForms) {
  auto presence = [](std::uint32_t num, std::optional<std::uint32_t> total, double time) {
    api::Presence p;
    p.title = "T";
    p.episode_num = num;
    p.episode_total = total;
    p.time = time;
    return p;
  };
  // Seconds are cut, not rounded, and hours appear from 3600 on: 307 is 5 times 60 plus 7, so
  // 05:07, while 3599.9 stays 59:59. Below one whole second the time is left out.
  const std::pair<api::Presence, const char*> texts[] = {
      {presence(5, 12, 307), "Серия 5 из 12 · 05:07"},
      {presence(3, std::nullopt, 3723), "Серия 3 · 1:02:03"},
      {presence(1, std::nullopt, 0.4), "Серия 1"},
      {presence(7, std::nullopt, 3599.9), "Серия 7 · 59:59"},
      {presence(7, std::nullopt, 3600), "Серия 7 · 1:00:00"},
      {presence(7, std::nullopt, 0.99), "Серия 7"},
  };
  for (const auto& [p, text] : texts) EXPECT_EQ(episode_text(p), text);

  api::Presence watching = presence(5, 12, 307);
  EXPECT_EQ(json::to_json(activity_for(watching, 1000)),
            R"({"details":"T","state":"Серия 5 из 12 · 05:07","timestamps":{"start":1000},"type":3})");
  // A local path, text shorter than "http" and an empty poster each leave the assets out entirely.
  for (const char* poster : {"/local/p.jpg", "htt", ""}) {
    watching.poster = poster;
    EXPECT_EQ(activity_for(watching, 1).find("assets"), nullptr) << poster;
  }
  watching.poster = "https://img/p.jpg";
  EXPECT_EQ(json::to_json(*activity_for(watching, 1).find("assets")),
            R"({"large_image":"https://img/p.jpg","large_text":"T"})");
  // A label replaces the episode form: state, timestamps, type and even the poster set above
  // disappear. An empty label, tested next, counts as none.
  watching.label = "Ищет что посмотреть";
  EXPECT_EQ(json::to_json(activity_for(watching, 1)), R"({"details":"Ищет что посмотреть"})");
  watching.label = "";
  EXPECT_NE(activity_for(watching, 1).find("state"), nullptr);

  api::Presence browse;
  browse.label = "say \"hi\" \\ ok";
  // The label is written in an escaped, multi-line Some form, while the title stands in plain
  // single quotes.
  EXPECT_EQ(presence_event_payload("123", browse),
            "123 · key= · title='' · label=Some(\n    \"say \\\"hi\\\" \\\\ ok\",\n) · flush=false");
  api::Presence flush;
  flush.flush = true;
  flush.key = "k";
  flush.title = "T";
  EXPECT_EQ(presence_event_payload("9", flush), "9 · key=k · title='T' · label=None · flush=true");
}

TEST(DiscordPresence, PublishesToTheDiscordClient) {
  std::string dir = korvel_test::make_temp_dir("korvel-xdg-");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  FakeDiscord discord(dir, FakeDiscord::Way::answers);
  // The spaces around the id must be gone by the handshake, which is checked below as "123".
  auto state = make_state(enabled(" 123 "));
  Api api(state);
  auto post = [&](const std::string& body) { return api.post("/api/discord/presence", body).body; };

  const std::string watch = R"({"title":"T","episode_num":5,"episode_total":12,"time":307,"key":"s:t:5"})";
  EXPECT_EQ(post(watch), R"({"ok":true})");
  // Waiting after each post lets its exchange finish first; posts sent during a running exchange
  // may be replaced by the latest one.
  discord.wait_frames(3);  // the handshake, the activity and the pong
  EXPECT_EQ(post(R"({"title":"T","episode_num":5,"time":400,"key":"s:t:5"})"), R"({"ok":true})");
  discord.wait_frames(4);
  EXPECT_EQ(post(R"({"title":"","episode_num":0,"key":"","label":"Смотрит свою библиотеку"})"), R"({"ok":true})");
  discord.wait_frames(5);
  // A flush sends a null activity, which clears what Discord shows.
  EXPECT_EQ(post(R"({"title":"","episode_num":0,"key":"","flush":true})"), R"({"ok":true})");

  auto frames = discord.wait_frames(6);
  ASSERT_EQ(frames.size(), 6u);  // handshake, three activities, the clear... and the pong
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"123","v":1})");
  EXPECT_EQ(frames[2].op, 4u);  // the ping answered with its own payload
  EXPECT_EQ(frames[2].payload, R"({"hi":1})");
  // The pong takes index 2, so the activities sit at 1, 3 and 4 and the clear at 5.
  auto first = activity_of(frames[1]);
  auto second = activity_of(frames[3]);
  EXPECT_EQ(first.find("state")->as_string(), "Серия 5 из 12 · 05:07");
  EXPECT_EQ(first.find("type")->as_u64(), 3u);
  EXPECT_EQ(*second.find("timestamps"), *first.find("timestamps"));  // one viewing, one start
  // This post had no episode_total, so "из 12" is gone; 400 seconds is 6 minutes 40.
  EXPECT_EQ(second.find("state")->as_string(), "Серия 5 · 06:40");
  EXPECT_EQ(json::to_json(activity_of(frames[4])), R"({"details":"Смотрит свою библиотеку"})");
  EXPECT_TRUE(activity_of(frames[5]).is_null());
  EXPECT_EQ(discord.connections(), 1);  // one connection kept for the id

  auto events = state->debug.snapshot();
  // One event for each of the four posts, the flush included.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload, "123 · key=s:t:5 · title='T' · label=None · flush=false");

  // The flush forgot the episode: watching it again starts a new count, and the map holds only
  // the browsing key.
  EXPECT_EQ(state->discord.starts.get()->size(), 1u);
  // Starting episode 7 drops the start time kept for episode 6, so the map does not grow with each
  // episode watched.
  post(R"({"title":"T","episode_num":6,"key":"s:t:6"})");
  post(R"({"title":"T","episode_num":7,"key":"s:t:7"})");
  EXPECT_EQ(state->discord.starts.get()->count("s:t:6"), 0u);
  EXPECT_EQ(state->discord.starts.get()->count("s:t:7"), 1u);
}

TEST(DiscordPresence, ASilentOrMissingClientNeverHoldsTheRequest) {
  std::string dir = korvel_test::make_temp_dir("korvel-xdg-");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  auto state = make_state(enabled());
  Api api(state);
  const std::string body = R"({"title":"T","episode_num":1,"key":"k"})";
  // Nobody listens.
  EXPECT_EQ(api.post("/api/discord/presence", body).body, R"({"ok":true})");
  // The event is recorded even though no client was there to receive it.
  EXPECT_EQ(state->debug.snapshot().size(), 1u);
  {
    FakeDiscord silent(dir, FakeDiscord::Way::silent);
    // Accepted, never answered: the handshake gives up and the request still answers.
    EXPECT_EQ(api.post("/api/discord/presence", body).body, R"({"ok":true})");
    ASSERT_EQ(silent.wait_connections(1), 1);
    EXPECT_EQ(api.post("/api/discord/presence", body).body, R"({"ok":true})");
    EXPECT_EQ(silent.wait_connections(2), 2);  // nothing kept from a failed handshake
    // Two handshakes and nothing more: no activity is sent until the handshake has been answered.
    EXPECT_EQ(silent.wait_frames(2).size(), 2u);
  }
  // Closing a Unix socket leaves its file behind, and binding to an existing path fails, so it has
  // to go before the next fake starts.
  std::filesystem::remove(dir + "/discord-ipc-0");
  FakeDiscord answering(dir, FakeDiscord::Way::answers);
  EXPECT_EQ(api.post("/api/discord/presence", body).body, R"({"ok":true})");
  // Handshake, activity and pong show that the earlier failures do not stop a later post from
  // getting through.
  EXPECT_EQ(answering.wait_frames(3).size(), 3u);
  EXPECT_EQ(state->debug.snapshot().size(), 4u);
}

// Thirty requests while the Discord client says nothing: each is answered at once, and they
// hold no more than one blocking thread between them. The first exchange runs into its
// deadline; of the rest only the latest is sent after it.
TEST(DiscordPresence, ASilentClientNeverQueuesTheRequests) {
  std::string dir = korvel_test::make_temp_dir("korvel-xdg-");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  auto state = make_state(enabled());
  Api api(state);
  FakeDiscord silent(dir, FakeDiscord::Way::silent);
  ASSERT_EQ(api.post("/api/discord/presence", R"({"title":"T","episode_num":1,"key":"k"})").body, R"({"ok":true})");
  // Makes sure the first exchange is under way before the others are posted; otherwise they could
  // race it for the first connection.
  ASSERT_EQ(silent.wait_connections(1), 1);
  std::vector<std::thread> pages;
  std::atomic<int> answered{0};
  for (int i = 2; i <= 30; ++i)
    pages.emplace_back([&, i] {
      // All requests share the key "k" and differ only in the episode number, which i, captured by
      // value, keeps separate for each thread.
      auto body = R"({"title":"T","episode_num":)" + std::to_string(i) + R"(,"key":"k"})";
      if (api.post("/api/discord/presence", body).body == R"({"ok":true})") ++answered;
    });
  for (auto& page : pages) page.join();
  // Posts 2 to 30 make 29; the first was answered before the threads started.
  EXPECT_EQ(answered.load(), 29);
  // Still in the first exchange's handshake: no request waited for it.
  EXPECT_EQ(silent.connections(), 1);
  // The blocking pool serves the other routes meanwhile.
  EXPECT_EQ(api.get("/api/library").status, 200);
  // The second connection appears only after the first handshake has given up, and it carries the
  // latest of the waiting posts.
  EXPECT_EQ(silent.wait_connections(2), 2);
  // Leaves time for a third connection to show up if more than one of the waiting posts were being
  // sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(silent.connections(), 2);
  // Posts that were never sent to Discord still leave their debug event: 1 plus 29 gives 30.
  EXPECT_EQ(state->debug.snapshot().size(), 30u);
}

}  // namespace
}  // namespace korvel_server::discord
