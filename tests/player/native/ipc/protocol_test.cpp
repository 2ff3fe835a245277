// The control protocol's request lines and their exact replies, the commands they post, and the
// status object's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/ipc/listener.hpp"
#include "player/native/ipc/status.hpp"

namespace korvel_player::native::ipc {
namespace {

namespace c = cmd;
// Replies are compared as whole text, so the key order (error before ok) and the lack of spaces
// are part of what these tests fix.
constexpr const char* unknown = R"({"error":"unknown command","ok":false})";
constexpr const char* ok = R"({"ok":true})";

// Each fixture owns its own state and event loop, so no command or status carries over from one
// fixture to another.
struct Fixture {
  core::SharedHandle shared = core::make_shared_state(1.0f);
  core::EventLoop loop;
  // Drains the queue until take_command has nothing left, so a second call returns only what was
  // posted after the first.
  std::vector<PlayerCommand> posted() {
    std::vector<PlayerCommand> out;
    while (auto c = loop.take_command()) out.push_back(*c);
    return out;
  }
};

TEST(ControlRequests, EachLineGetsItsReplyAndPostsItsCommand) {
  // A case without a command means the request must be refused and leave the queue empty.
  struct Case {
    std::string line;
    std::string reply;
    std::optional<PlayerCommand> command;
  };
  // A `value` counts only as a number, and nonzero is true: 0.5 pauses, 0 resumes. Any other kind
  // acts like a missing one: pause then falls back to true, mute posts no explicit state, while
  // seek, seek_to and volume are refused. Optional framegen fields of the wrong kind are dropped,
  // yet the command is still posted: mult must be a whole number that is not negative, so 2.5 and
  // -2 vanish, 5 passes as it is, and 99999999999 is held at 4294967295, the largest 32-bit
  // unsigned value.
  const std::vector<Case> cases = {
      {R"({"cmd":"toggle"})", ok, c::Toggle{}},
      {R"({"cmd":"play","value":1})", ok, c::Pause{false}},
      {R"({"cmd":"pause"})", ok, c::Pause{true}},
      {R"({"cmd":"pause","value":0})", ok, c::Pause{false}},
      {R"({"cmd":"pause","value":0.5})", ok, c::Pause{true}},
      {R"({"cmd":"pause","value":true})", ok, c::Pause{true}},
      {R"({"cmd":"seek","value":-10})", ok, c::Seek{-10}},
      {R"({"cmd":"seek","value":2.5})", ok, c::Seek{2.5}},
      {R"({"cmd":"seek"})", unknown, {}},
      {R"({"cmd":"seek","value":"10"})", unknown, {}},
      {R"({"cmd":"seek","value":null})", unknown, {}},
      {R"({"cmd":"seek_to","value":754})", ok, c::SeekTo{754}},
      {R"({"cmd":"seek_to"})", unknown, {}},
      {R"({"cmd":"volume","value":0.8})", ok, c::Volume{0.8f}},
      {R"({"cmd":"volume","value":false})", unknown, {}},
      {R"({"cmd":"mute"})", ok, c::Mute{}},
      {R"({"cmd":"mute","value":true})", ok, c::Mute{}},
      {R"({"cmd":"mute","value":1})", ok, c::Mute{true}},
      {R"({"cmd":"mute","value":0})", ok, c::Mute{false}},
      {R"({"cmd":"fullscreen","value":1})", ok, c::Fullscreen{true}},
      {R"({"cmd":"fullscreen"})", ok, c::Fullscreen{}},
      {R"({"cmd":"pip","value":0})", ok, c::Pip{false}},
      {R"({"cmd":"profile","profile":"quality"})", ok, c::Profile{"quality"}},
      {R"({"cmd":"profile","value":"quality"})", unknown, {}},
      {R"({"cmd":"profile","profile":3})", unknown, {}},
      {R"({"cmd":"framegen"})", ok, c::Framegen{}},
      {R"({"cmd":"framegen","enabled":true,"engine":"rife","mult":3})", ok, c::Framegen{true, "rife", 3}},
      {R"({"cmd":"framegen","mult":2.5})", ok, c::Framegen{}},
      {R"({"cmd":"framegen","mult":-2})", ok, c::Framegen{}},
      {R"({"cmd":"framegen","mult":5})", ok, c::Framegen{std::nullopt, std::nullopt, 5}},
      {R"({"cmd":"framegen","mult":99999999999})", ok, c::Framegen{std::nullopt, std::nullopt, 4294967295u}},
      {R"({"cmd":"framegen","enabled":1,"engine":false})", ok, c::Framegen{}},
      {R"({"cmd":"quit"})", ok, c::Quit{}},
      {R"({"cmd":"stop","extra":[1,2]})", ok, c::Quit{}},
      {R"({"cmd":"Quit"})", unknown, {}},
      {R"({"cmd":"nope"})", unknown, {}},
      {R"({"cmd":5})", unknown, {}},
      {R"({"value":5})", unknown, {}},
      {R"(["state"])", unknown, {}},
      {R"("state")", unknown, {}},
      {R"(42)", unknown, {}},
      {R"( {"cmd" : "toggle"} )", ok, c::Toggle{}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.line);
    Fixture f;
    EXPECT_EQ(answer_request(t.line, *f.shared, f.loop.proxy()), t.reply);
    auto posted = f.posted();
    if (t.command) {
      // Must stay an ASSERT: it leaves the test when nothing was posted, before posted[0] would
      // read past the end.
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0], *t.command);
    } else {
      EXPECT_TRUE(posted.empty());
    }
  }
}

TEST(ControlRequests, TextThatIsNotJsonIsAnsweredWithThePlaceTheReaderStopped) {
  Fixture f;
  // Empty text, input cut short, a bare word, and a complete state request with text after it; the
  // last shows that a valid beginning is not answered on its own.
  for (std::string line : {"", "{", "{\"cmd\":", "nope", "{\"cmd\":\"state\"} x"}) {
    SCOPED_TRACE(line);
    std::string reply = answer_request(line, *f.shared, f.loop.proxy());
    EXPECT_TRUE(reply.starts_with(R"({"error":")")) << reply;
    EXPECT_TRUE(reply.ends_with(R"(","ok":false})")) << reply;
    EXPECT_NE(reply.find(" at line 1 column "), std::string::npos) << reply;
  }
  // The one case whose wording is fixed in full: the input ends after its single character, hence
  // column 1.
  EXPECT_EQ(answer_request("{", *f.shared, f.loop.proxy()),
            R"({"error":"EOF while parsing an object at line 1 column 1","ok":false})");
  EXPECT_TRUE(f.posted().empty());
}

// The 1.0f given to make_shared_state does not appear in this reply: volume stays 0.0 until a
// status is set. The extra `value` is ignored, and the unset error and episode_action are written
// as null rather than left out.
TEST(ControlRequests, StateBeforeTheFirstRefreshHasTheStartValues) {
  Fixture f;
  EXPECT_EQ(answer_request(R"({"cmd":"state","value":1})", *f.shared, f.loop.proxy()),
            R"({"codec":"","duration":0.0,"eof":false,"episode_action":null,"error":null,"fg_engine":"",)"
            R"("fps":0.0,"framegen":false,"fullscreen":false,"gpu":"","muted":false,"ok":true,)"
            R"("output_size":[0,0],"passes":0,"paused":false,"pip":false,"profile":"","running":false,)"
            R"("time_pos":0.0,"title":"","video_size":[0,0],"volume":0.0})");
  EXPECT_TRUE(f.posted().empty());
}

TEST(ControlRequests, StateWritesEveryFieldInItsForm) {
  Fixture f;
  PlayerStatus s;
  s.running = true;
  // The reply carries the Cyrillic letters as they are and escapes only the quotes.
  s.title = "Серия \"1\"";
  s.time_pos = 754.12;
  s.duration = 1440;
  s.paused = true;
  // The float is widened to double before it is written, so 0.8f appears as 0.800000011920929;
  // 23.5 below is exact in binary and keeps its short form.
  s.volume = 0.8f;
  s.fps = 23.5f;
  s.profile = "quality";
  s.fg_engine = "rife";
  s.video_size = {1920, 1080};
  s.output_size = {3840, 2160};
  s.passes = 7;
  s.codec = "h264";
  s.gpu = "llvmpipe";
  s.error = "audio resampler: broken";
  s.episode_action = "next";
  f.shared->status.set(s);
  const std::string expected =
      R"({"codec":"h264","duration":1440.0,"eof":false,"episode_action":"next","error":"audio resampler: broken",)"
      R"("fg_engine":"rife","fps":23.5,"framegen":false,"fullscreen":false,"gpu":"llvmpipe","muted":false,)"
      R"("ok":true,"output_size":[3840,2160],"passes":7,"paused":true,"pip":false,"profile":"quality",)"
      R"("running":true,"time_pos":754.12,"title":"Серия \"1\"","video_size":[1920,1080],)"
      R"("volume":0.800000011920929})";
  EXPECT_EQ(answer_request(R"({"cmd":"state"})", *f.shared, f.loop.proxy()), expected);
  // The episode request is told once: the next reader no longer sees it.
  std::string again = answer_request(R"({"cmd":"state"})", *f.shared, f.loop.proxy());
  EXPECT_NE(again.find(R"("episode_action":null)"), std::string::npos) << again;
}

TEST(ControlRequests, NumbersThatAreNotFiniteAreNull) {
  PlayerStatus s;
  s.time_pos = std::numeric_limits<double>::infinity();
  s.fps = std::numeric_limits<float>::quiet_NaN();
  // Serializes the status directly, without a request. JSON has no notation for infinity or NaN,
  // so null keeps the text parseable.
  std::string text = korvel_core::json::to_json(serialize_status(s));
  EXPECT_NE(text.find(R"("time_pos":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fps":null)"), std::string::npos) << text;
}

// Bytes that are not UTF-8 in any text (a shader's DESC quoted by the GPU's error, a title) are
// each replaced by U+FFFD, so the line stays one that a strict JSON reader takes.
TEST(ControlRequests, EveryTextOfTheStateIsUtf8) {
  Fixture f;
  // The blanks after \xFE and \x82 also end the hex escapes; without them the letters b and c
  // would be read as further hex digits.
  const std::string bad = "a\xFF\xFE b\xE2\x82 c\xED\xA0\x80";  // two stray bytes, a cut sequence, a surrogate
  // The cut sequence E2 82 becomes one replacement for its two bytes, whereas ED A0 80 becomes
  // three, since A0 can never follow ED in UTF-8. With the two stray bytes that makes six.
  const std::string fixed = "a\uFFFD\uFFFD b\uFFFD c\uFFFD\uFFFD\uFFFD";
  PlayerStatus s;
  s.title = s.profile = s.fg_engine = s.codec = s.gpu = bad;
  // Bad bytes sit between valid text here, so the check also shows that the surrounding words and
  // backticks survive.
  s.error = "upscaler `performance`: shader `" + bad + "`";
  s.episode_action = bad;
  f.shared->status.set(s);
  std::string reply = answer_request(R"({"cmd":"state"})", *f.shared, f.loop.proxy());
  // Parsing the reply back proves it is valid JSON, and the fields are then compared after
  // unescaping.
  auto read = korvel_core::json::parse(reply);
  ASSERT_TRUE(read) << read.error().text() << "\n" << reply;
  for (const char* field : {"title", "profile", "fg_engine", "codec", "gpu", "episode_action"})
    EXPECT_EQ(read->find(field)->as_string(), fixed) << field;
  EXPECT_EQ(read->find("error")->as_string(), "upscaler `performance`: shader `" + fixed + "`");
}

TEST(ControlRequests, APostAfterTheLoopEndedIsStillAcknowledged) {
  auto shared = core::make_shared_state(1.0f);
  // Declared outside the block so that the proxy outlives the loop it came from.
  std::optional<core::EventLoopProxy> proxy;
  {
    core::EventLoop loop;
    proxy = loop.proxy();
  }
  // The proxy itself reports the failed post as false, but the reply below is still ok: it says
  // that the request was understood, not that the command was carried out.
  EXPECT_FALSE(proxy->post(c::Toggle{}));
  EXPECT_EQ(answer_request(R"({"cmd":"toggle"})", *shared, *proxy), ok);
}

}  // namespace
}  // namespace korvel_player::native::ipc
