/*
 * Follows a subtitle track from its address to its cues: fetch_subtitles gets the text over plain
 * HTTP, parse_subtitles turns it into cues sorted by start, and loader_thread leaves the cues or
 * the error text in a slot that begins as Loading. Parser cases compare whole lists of cues. Fetch
 * tests use FixtureServer for well-formed replies and RawServer where the exact bytes, a malformed
 * reply or silence matter. Error texts are compared in full.
 */
#include "player/native/subtitles/subtitles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/fixture_server.hpp"

namespace korvel_player::native::subtitles {

// Stands outside the unnamed namespace on purpose: argument-dependent lookup searches the
// namespace of SubtitleCue and would not look into an unnamed one inside it.
void PrintTo(const SubtitleCue& cue, std::ostream* os) {
  *os << "{" << cue.start << ", " << cue.end;
  for (const auto& line : cue.lines) *os << ", \"" << line << "\"";
  *os << "}";
}

namespace {

using namespace std::chrono_literals;

TEST(ParseTimestamp, ReadsSrtWebVttAndBareSeconds) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Hours, minutes and seconds add up: 01:02:03.250 is 3600 + 120 + 3.25 = 3723.25. Blanks around
  // the text are accepted but not inside it, and minutes of 75 or seconds of 60 are refused. A
  // minus sign belongs to the hours alone, so -2:00:01 is -7200 + 1 = -7199, while a bare -1 is
  // refused.
  const Case cases[] = {
      {"00:00:01,500", 1.5},     {"01:02:03.250", 3723.25}, {"02:03.5", 123.5},  {"3.5", 3.5},
      {" 00:01.000 ", 1.0},      {"10:00:00,000", 36000.0}, {"+1", 1.0},        {"00:75:00.000", std::nullopt},
      {"00:00:60.000", std::nullopt}, {"-1", std::nullopt}, {"1:2:3:4", std::nullopt}, {"", std::nullopt},
      {"aa:00", std::nullopt},   {"00:00:01 ,5", std::nullopt}, {"-2:00:01", -7199.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.seconds) << '"' << c.text << '"';
}

SubtitleCue cue(double start, double end, std::vector<std::string> lines) { return {start, end, std::move(lines)}; }

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<SubtitleCue> cues;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesTheCues) { EXPECT_EQ(parse_subtitles(GetParam().text), GetParam().cues); }

// Also served by the Loader test, which counts on exactly two cues.
const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nFirst line\nSecond line\n\n2\n00:00:03,000 --> 00:00:04,000\nThird\n";

std::string crlf(std::string s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// More than 16 cues, past which a sort that is not stable may reorder equal starts: the cues of
// each start keep the order of the file.
ParseCase equal_starts() {
  ParseCase c{"equal_starts_keep_the_file_order", "WEBVTT\n", {}};
  const int starts[] = {3, 1, 2};
  std::vector<SubtitleCue> by_start[3];
  for (int i = 0; i < 40; ++i) {
    // Starts repeat as 3, 1, 2: cue 0 begins at 3 s, cue 1 at 1 s, cue 2 at 2 s, cue 3 at 3 s
    // again. The file is thus out of order, with 13 or 14 cues sharing each start.
    int start = starts[i % 3];
    std::string text = fmt::format("cue {}", i);
    c.text += fmt::format("\n00:00:0{}.000 --> 00:00:09.000\n{}\n", start, text);
    by_start[start - 1].push_back(cue(start, 9, {text}));
  }
  // Joining the groups from 1 to 3 gives the expected result: cues 1, 4, 7 and so on, then 2, 5,
  // 8, then 0, 3, 6.
  for (auto& cues : by_start) c.cues.insert(c.cues.end(), cues.begin(), cues.end());
  return c;
}

// Some results are easy to misread. A lone > vanishes from the text, so "a > b" keeps two spaces
// and --> becomes --. Unknown or invalid entities stay as written. A cue whose lines are empty
// after markup and blanks are removed is dropped. An end before the start is raised to it: 5 to 4
// becomes 5 to 5.
INSTANTIATE_TEST_SUITE_P(
    Tracks, Parse,
    testing::Values(
        ParseCase{"srt", srt, {cue(1, 2.5, {"First line", "Second line"}), cue(3, 4, {"Third"})}},
        ParseCase{"srt_bom_crlf", "\xEF\xBB\xBF\xEF\xBB\xBF" + crlf(srt),
                  {cue(1, 2.5, {"First line", "Second line"}), cue(3, 4, {"Third"})}},
        ParseCase{"old_mac_line_ends", "1\r00:00:01,000 --> 00:00:02,000\rHi\r\r", {cue(1, 2, {"Hi"})}},
        ParseCase{"webvtt_with_settings_and_headers",
                  "WEBVTT - title\n\nNOTE a comment\n--> not a cue 00:01.000 --> 00:02.000\n\nSTYLE\n::cue {}\n\n"
                  "REGION\nid:r\n\nintro\n00:01.000 --> 00:02.000 align:start position:10%\n<i>Hello</i> "
                  "<b>world</b>\n\n00:00:05.000 --> 00:00:06.000\nline with --> arrow\n",
                  {cue(1, 2, {"Hello world"}), cue(5, 6, {"line with -- arrow"})}},
        ParseCase{"markup_and_entities",
                  "1\n00:00:01,000 --> 00:00:02,000\na > b\n&lt;i&gt; &amp;&quot;&apos;&#65;&#x42;&#X43;&#+68;\n"
                  "&bogus; &#-65; &#xD800; &; &verylongname; x&nbsp;y\n",
                  {cue(1, 2, {"a  b", "<i> &\"'ABCD", "&bogus; &#-65; &#xD800; &; &verylongname; x\u00A0y"})}},
        ParseCase{"empty_text_lines_drop_the_cue",
                  "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n2\n00:00:03,000 --> 00:00:04,000\n&nbsp;\n\n"
                  "3\n00:00:05,000 --> 00:00:06,000\n  \u3000kept\u00A0 \n",
                  {cue(5, 6, {"kept"})}},
        ParseCase{"end_before_start_and_bad_timings",
                  "1\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n2\n00:00:07 --> soon\nno time\n\n"
                  "3\nno timing at all\n",
                  {cue(5, 5, {"backwards"})}},
        ParseCase{"sorted_stably_by_start",
                  "00:00:09.000 --> 00:00:10.000\nlate\n\n00:00:02.000 --> 00:00:03.000\nfirst two\n\n"
                  "00:00:02.000 --> 00:00:04.000\nsecond two\n\n00:00:01.000 --> 00:00:02.000\nearliest\n",
                  {cue(1, 2, {"earliest"}), cue(2, 3, {"first two"}), cue(2, 4, {"second two"}),
                   cue(9, 10, {"late"})}},
        equal_starts(), ParseCase{"unreadable_text", "\x01\x02 garbage --> more", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fetch, SendsExactlyThisRequestAndReturnsTheBody) {
  korvel_test::FixtureServer server;
  std::string body = "WEBVTT\n\n00:01.000 --> 00:02.000\nПривет\n";
  // Registered without the query; the check on target below shows that the query was sent all the
  // same.
  server.on("GET", "/api/stream/3/subs/0", korvel_test::FixtureResponse::text(body, "text/vtt"));
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  auto got = fetch_subtitles("http://" + authority + "/api/stream/3/subs/0?x=1");
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, body);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/stream/3/subs/0?x=1");
  const korvel_test::Headers expected = {
      {"Host", authority}, {"Accept", "text/vtt, text/plain"}, {"Connection", "close"}};
  // Compares the full set, so an additional header fails the test just as a missing one does.
  EXPECT_EQ(requests[0].headers, expected);
}

// A listener that records the raw bytes of one request and answers with `answer` (or nothing).
class RawServer {
 public:
  explicit RawServer(std::string answer, bool silent = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    // The port was left at 0, which lets the system pick a free one; getsockname reads it back.
    // The socket already listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // answer and silent are captured by value because the constructor's parameters are gone while
    // the thread still runs.
    thread_ = std::thread([this, answer, silent] {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      // Holding the connection open is the point: closing it would show the client an end of data
      // instead of silence.
      if (silent) {
        ::recv(conn, buf, sizeof buf, 0);  // until the client gives up and closes
      } else {
        ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(conn);
    });
  }
  // The shutdown wakes an accept that no client ever reached, so the join can finish. The
  // descriptor is closed only after that, when the thread no longer uses it.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Joining first means the thread has finished writing request_. The empty thread put in its
  // place gives the destructor something to join, since joining twice throws. Blocks until a
  // client has connected and been served.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(Fetch, RequestBytesOnTheWire) {
  // There is no Content-Length, so the body runs until the connection closes. The byte FF is not
  // valid UTF-8 and comes back as U+FFFD.
  RawServer server("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody \xFF end");
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/subs.vtt";
  auto got = fetch_subtitles(url);
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, "body \uFFFD end");
  EXPECT_EQ(server.request(), "GET /subs.vtt HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nAccept: text/vtt, text/plain\r\nConnection: close\r\n\r\n");
}

TEST(Fetch, ErrorTexts) {
  korvel_test::FixtureServer server;
  server.on("GET", "/gone.vtt", korvel_test::FixtureResponse::with_status(404, "missing"));
  std::string gone = server.base_url() + "/gone.vtt";
  // Closes before the blank line that ends the headers.
  RawServer broken("HTTP/1.0 200 OK\r\nno blank line");
  std::string broken_url = "http://127.0.0.1:" + std::to_string(broken.port()) + "/x";
  // Has the blank line but no status line before it, so the error shows a question mark where the
  // code would be.
  RawServer headless("\r\n\r\nbody");
  std::string headless_url = "http://127.0.0.1:" + std::to_string(headless.port()) + "/x";
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {gone, "HTTP 404 для " + gone},
      {"https://127.0.0.1/subs.vtt", "только http://: https://127.0.0.1/subs.vtt"},
      {"HTTP://127.0.0.1/subs.vtt", "только http://: HTTP://127.0.0.1/subs.vtt"},
      {"http://127.0.0.1:10300", "нет пути в URL: http://127.0.0.1:10300"},
      {broken_url, "битый HTTP-ответ"},
      {headless_url, "HTTP ? для " + headless_url},
      {"http://127.0.0.1:1/x", "Connection refused"},
  };
  for (const auto& c : cases) {
    auto got = fetch_subtitles(c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().full(), c.error) << c.url;
  }
}

TEST(Fetch, AServerThatSaysNothingTimesOut) {
  // The destructor can join only once the client hangs up, so this test also depends on
  // fetch_subtitles closing its socket after the timeout.
  RawServer silent("", true);
  auto got = fetch_subtitles("http://127.0.0.1:" + std::to_string(silent.port()) + "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full(), "Connection timed out");
}

TEST(Fetch, APortThatIsNotANumberMeansPort80) {
  // Nothing listens on port 80 here, or something does: either way the port asked for is 80,
  // which shows as a refused or answered connection, never "not a number".
  auto got = fetch_subtitles("http://127.0.0.1:http/x");
  if (!got) {
    EXPECT_EQ(got.error().full().find("HTTP"), std::string::npos) << got.error().full();
  }
}

TEST(Loader, StoresTheCuesOrTheErrorOnce) {
  korvel_test::FixtureServer server;
  server.on("GET", "/t.srt", korvel_test::FixtureResponse::text(srt, "text/plain"));
  auto slot = std::make_shared<SubtitleSlot>();
  EXPECT_TRUE(std::holds_alternative<state::Loading>(slot->copy()));
  // Called directly rather than on a thread, so the slot holds its final state when the call
  // returns.
  loader_thread(server.base_url() + "/t.srt", slot);
  auto loaded = slot->copy();
  ASSERT_TRUE(std::holds_alternative<state::Loaded>(loaded));
  EXPECT_EQ(std::get<state::Loaded>(loaded).cues->size(), 2u);

  auto failed_slot = std::make_shared<SubtitleSlot>();
  // No route is registered for this path, so the server answers 404 and the slot receives the same
  // text that fetch_subtitles reports.
  loader_thread(server.base_url() + "/none.srt", failed_slot);
  auto failed = failed_slot->copy();
  ASSERT_TRUE(std::holds_alternative<state::Failed>(failed));
  EXPECT_EQ(std::get<state::Failed>(failed).error, "HTTP 404 для " + server.base_url() + "/none.srt");
}

}  // namespace
}  // namespace korvel_player::native::subtitles
