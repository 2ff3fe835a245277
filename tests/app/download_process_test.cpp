// Downloads against the running program: a site and an HLS upstream played by a fixture server
// on a public-looking address inside a network namespace of the test's own, since downloads
// refuse the loopback and private networks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "tests/app/process_support.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
namespace json = korvel_core::json;
using namespace std::chrono_literals;

// Has to count as public for the program's address check. It is put on the loopback interface of
// the private namespace, so the traffic never leaves the machine.
constexpr std::string_view public_address = "203.0.113.10";

// A file that cannot be opened reads as an empty text, so comparisons with expected contents fail
// instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the folders above the file as needed. The temporary stream closes before the function
// returns, so a server or program started next sees the whole file.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Job {
  std::uint64_t id = 0;
  std::string state;
  std::uint64_t segs_done = 0;
  std::uint64_t segs_total = 0;
  std::uint64_t size_bytes = 0;
  std::string file_path;
  std::string error;
};

// Indexes the listed downloads by id. A body that does not parse or has no jobs array gives an
// empty map, which the caller's size check reports together with the body. Within a record, a
// value of another type, such as a null error, becomes 0 or an empty text.
std::map<std::uint64_t, Job> jobs_of(const std::string& body) {
  std::map<std::uint64_t, Job> out;
  auto value = json::parse(body);
  if (!value) return out;
  const json::Value* jobs = value->find("jobs");
  if (!jobs || !jobs->as_array()) return out;
  for (const json::Value& j : *jobs->as_array()) {
    Job job;
    job.id = j.find("id")->as_u64().value_or(0);
    job.state = std::string(j.find("state")->as_string().value_or(""));
    job.segs_done = j.find("segs_done")->as_u64().value_or(0);
    job.segs_total = j.find("segs_total")->as_u64().value_or(0);
    job.size_bytes = j.find("size_bytes")->as_u64().value_or(0);
    job.file_path = std::string(j.find("file_path")->as_string().value_or(""));
    job.error = std::string(j.find("error")->as_string().value_or(""));
    out[job.id] = job;
  }
  return out;
}

// A queued download is neither active nor ended: it does not count towards the number running at
// once, and it keeps the polling loop going.
bool active(const std::string& state) { return state == "resolving" || state == "downloading" || state == "muxing"; }
bool ended(const std::string& state) { return state == "done" || state == "failed"; }

// Serves the files of a folder under a path prefix, each answer held back a little so that
// downloads are seen at work.
void serve_folder(FixtureServer& server, const std::string& prefix, const fs::path& folder,
                  std::chrono::milliseconds delay) {
  // The handler runs after this function has returned, so it holds its own copies of prefix,
  // folder and delay.
  server.on("GET", prefix + "*", [prefix, folder, delay](const FixtureRequest& req) {
    // For the prefix /hls/ep1/ the request /hls/ep1/seg000.ts leaves seg000.ts. The prefix must
    // end in a slash: a remainder that began with one would be an absolute path and replace
    // `folder`.
    fs::path file = folder / req.path.substr(prefix.size());
    // Looked up at request time, so a segment that was never put in the folder is answered with
    // 404; episode 3 relies on it.
    if (!fs::is_regular_file(file)) return FixtureResponse::with_status(404, "no such file");
    bool playlist = file.extension() == ".m3u8";
    auto answer = FixtureResponse::text(read_file(file), playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
    // Playlists are answered at once. Anything else is held back, which keeps a download in its
    // active states long enough for the 20 ms polling to see it.
    if (!playlist) answer.delay = delay;
    return answer;
  });
}

// Does the real work of the last test, already inside the namespace. A fatal assertion returns
// from this function only, which is enough because the caller returns right after it.
void run_downloads_in_namespace() {
  // A new network namespace starts with its loopback interface down, and both commands need the
  // root mapping that unshare -r gives.
  auto up = run_command({"ip", "link", "set", "lo", "up"});
  auto add = run_command({"ip", "addr", "add", std::string(public_address) + "/32", "dev", "lo"});
  ASSERT_EQ(up.status, 0) << up.err;
  ASSERT_EQ(add.status, 0) << add.err;

  fs::path root = make_temp_dir("korvel-download-process-");
  fs::path media = root / "media";
  // Three seconds cut into half-second pieces make 6 segments, the number expected in segs_total
  // further down.
  ASSERT_EQ(media::make_hls(media / "ep1", {.seconds = 3, .segment_seconds = 0.5}).status, 0);
  ASSERT_EQ(media::make_hls(media / "ep2", {.seconds = 3, .segment_seconds = 0.5, .encrypted = true}).status, 0);
  // Measured on the generated stream instead of assuming exactly 3 seconds, because encoders round
  // to whole frames.
  const double source_duration = media::probe(media / "ep1" / "index.m3u8").duration;

  // Can only listen once the address has been added to the interface above.
  FixtureServer upstream{std::string(public_address)};
  FixtureServer loopback;  // where a playlist must never send the program
  loopback.on("GET", "/x.ts", FixtureResponse::text("not for downloads", "video/mp2t"));
  const std::string base = upstream.base_url();

  // Episode 1: a master playlist; the 720 asked for picks the 9 Mbit/s variant.
  write_file(media / "ep1" / "master.m3u8",
             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\nlow/index.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=9000000\nindex.m3u8\n");
  serve_folder(upstream, "/hls/ep1/", media / "ep1", 150ms);
  // Episode 2: an encrypted media playlist with its key beside it.
  serve_folder(upstream, "/hls/ep2/", media / "ep2", 150ms);
  // Episode 3: the upstream loses its second segment.
  std::string bad = read_file(media / "ep1" / "index.m3u8");
  // The playlist still lists every segment, but only seg000.ts is copied beside it, so the request
  // for seg001.ts gets a 404.
  write_file(media / "bad" / "index.m3u8", bad);
  fs::copy_file(media / "ep1" / "seg000.ts", media / "bad" / "seg000.ts");
  serve_folder(upstream, "/hls/bad/", media / "bad", 0ms);
  // Episodes 4 and 5: a segment on the loopback, named outright and through a redirect.
  upstream.on("GET", "/hls/local/index.m3u8",
              FixtureResponse::text("#EXTM3U\n#EXTINF:1,\n" + loopback.base_url() + "/x.ts\n#EXT-X-ENDLIST\n"));
  upstream.on("GET", "/hls/hop/index.m3u8",
              FixtureResponse::text("#EXTM3U\n#EXTINF:1,\n/hop/x.ts\n#EXT-X-ENDLIST\n"));
  // Here the playlist looks harmless: its segment is on the upstream's own host, and only the
  // redirect leads to the loopback. The check therefore has to be made for each hop and not just
  // for the address in the playlist.
  upstream.on("GET", "/hop/x.ts", FixtureResponse::redirect(302, loopback.base_url() + "/x.ts"));

  std::string episodes;
  const std::string urls[] = {base + "/hls/ep1/master.m3u8", base + "/hls/ep2/index.m3u8",
                              base + "/hls/bad/index.m3u8", base + "/hls/local/index.m3u8",
                              base + "/hls/hop/index.m3u8"};
  // Only the 720 address is filled in, the quality the requests ask for. Episode n gets the n-th
  // address, so ordinals 1 to 5 match the cases set up above.
  for (int i = 0; i < 5; ++i)
    episodes += fmt::format(R"({}{{"ordinal":{},"name":"Episode {}","hls_480":null,"hls_720":"{}","hls_1080":null}})",
                            i ? "," : "", i + 1, i + 1, urls[i]);
  upstream.on("GET", "/api/v1/anime/releases/9000",
              FixtureResponse::json(R"({"id":9000,"name":{"main":"Test Show"},"episodes":[)" + episodes + "]}"));

  // Points the anilibria source at the fixture server. It must be written before the program
  // starts below with this folder as its config home.
  write_file(root / "config" / "korvel" / "endpoints.toml", fmt::format("anilibria = \"{}\"\n", base));
  fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  // Port 10300 of this network namespace is its own: no other run can hold it.
  Korvel korvel({.env = {{"HOME", (root / "home").string()},
                         {"XDG_DOWNLOAD_DIR", downloads.string()},
                         {"TMPDIR", root.string()}},
                 .config_home = (root / "config").string(),
                 .lock = false});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  // The id joins release and ordinal, as in 9000:1, and both have to match the release served
  // above.
  auto episode = [](int n) {
    return fmt::format(R"({{"id":"9000:{}","num":{},"dub":"Aniliberty","quality":720}})", n, n);
  };
  // Ids are given in request order, starting at 1 in a fresh home, so id and episode number agree
  // for all five downloads; the checks below use one for the other.
  auto first = korvel.post_json("/api/downloads/start",
                                R"({"source":"anilibria","title_id":"9000","title":"Test Show","poster":null,)"
                                R"("season":1,"episodes":[)" + episode(1) + "," + episode(2) + "]}");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"ids":[1,2],"ok":true})");
  // Leaves out title_id and poster, which the first request had, and is still accepted.
  auto second = korvel.post_json("/api/downloads/start",
                                 R"({"source":"anilibria","title":"Test Show","season":1,"episodes":[)" + episode(3) +
                                     "," + episode(4) + "," + episode(5) + "]}");
  EXPECT_EQ(second.body, R"({"ids":[3,4,5],"ok":true})");
  // An empty list is refused as a whole and must add nothing: the loop below insists on exactly
  // five downloads.
  auto empty =
      korvel.post_json("/api/downloads/start", R"({"source":"anilibria","title":"Test Show","season":1,"episodes":[]})");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, R"({"detail":"no episodes to download","error":"queue failed","status":500})");

  // Follow the list until every download has ended.
  std::map<std::uint64_t, Job> last;
  bool third_seen_waiting = false;
  std::size_t most_active = 0;
  // If time runs out the loop simply ends, and the state checks after it report which download was
  // still unfinished.
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    (void)korvel.out();  // keeps its output pipe from filling up
    auto list = korvel.get("/api/downloads");
    ASSERT_EQ(list.status, 200) << list.body;
    last = jobs_of(list.body);
    ASSERT_EQ(last.size(), 5u) << list.body;
    std::size_t running = 0;
    for (const auto& [id, job] : last) running += active(job.state);
    most_active = std::max(most_active, running);
    // Proof of queueing: downloads 1 and 2 are at work while 3 waits. Together with a highest
    // count of exactly 2 it shows that two run side by side and a third does not join them.
    if (active(last[1].state) && active(last[2].state) && last[3].state == "queued") third_seen_waiting = true;
    bool all_ended = true;
    for (const auto& [id, job] : last) all_ended = all_ended && ended(job.state);
    if (all_ended) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(third_seen_waiting);
  EXPECT_EQ(most_active, 2u);

  for (std::uint64_t id : {1, 2}) {
    const Job& job = last[id];
    // Fatal, with the recorded error shown, because the file checks below mean nothing for a
    // download that failed.
    ASSERT_EQ(job.state, "done") << id << ": " << job.error;
    EXPECT_EQ(job.segs_total, 6u);
    EXPECT_EQ(job.segs_done, job.segs_total);
    EXPECT_EQ(job.error, "");
    // The title Test Show becomes test-show in both folder and file name, and season 1, episode 1
    // gives s01e01. The literal 0 before the id works only for single-digit numbers.
    fs::path expected = downloads / "korvel" / "test-show" / fmt::format("test-show-s01e0{}-aniliberty.mp4", id);
    EXPECT_EQ(job.file_path, expected.string());
    EXPECT_EQ(job.size_bytes, fs::file_size(expected));
    auto probe = media::probe(expected);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NE(probe.format.find("mp4"), std::string::npos);
    EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
    // Joining segments into an mp4 may shift the length slightly, so 0.15 seconds of difference is
    // accepted, well below one lost half-second segment.
    EXPECT_NEAR(probe.duration, source_duration, 0.15);
  }
  // The low variant has no file behind it, and it must not even be asked for.
  EXPECT_EQ(upstream.count("/hls/ep1/low/index.m3u8"), 0u);

  EXPECT_EQ(last[3].state, "failed");
  EXPECT_EQ(last[3].error, "fetch " + base + "/hls/bad/seg001.ts: HTTP 404 Not Found");
  for (std::uint64_t id : {4, 5}) {
    EXPECT_EQ(last[id].state, "failed");
    // Download 4 reports the loopback address from its playlist. Download 5 reports the segment's
    // own address on the upstream, although the refused connection was to the redirect's target.
    EXPECT_EQ(last[id].error, "fetch " + (id == 4 ? loopback.base_url() + "/x.ts" : base + "/hop/x.ts") +
                                  ": GET request failed: connection to 127.0.0.1 not allowed: not a public address");
    EXPECT_EQ(last[id].file_path, "");
  }
  // The refusal has to come before a request is sent: an error after the loopback server had
  // answered would still be a failure here.
  EXPECT_EQ(loopback.count("/x.ts"), 0u);

  // Only the two finished files are left in the downloads folder: no working folder, no part.
  std::set<std::string> left;
  // Folders are skipped, so an empty one left behind would not show in this set; the working
  // folder gets its own check below.
  for (const auto& entry : fs::recursive_directory_iterator(downloads))
    if (!entry.is_directory()) left.insert(fs::relative(entry.path(), downloads).string());
  EXPECT_EQ(left, (std::set<std::string>{"korvel/test-show/test-show-s01e01-aniliberty.mp4",
                                         "korvel/test-show/test-show-s01e02-aniliberty.mp4"}));
  EXPECT_FALSE(fs::exists(downloads / "korvel-part"));

  // Each finished record went through every state, in order.
  EXPECT_TRUE(korvel.terminate().has_value());
  const std::string log = korvel.out();
  for (int id : {1, 2}) {
    std::size_t at = 0;
    for (std::string_view state : {"resolving", "downloading", "muxing", "done"}) {
      // Each search starts where the previous state was found, so the states must appear in this
      // order. The space after the number keeps #1 from matching a longer id. A state that is not
      // found leaves `at` in place, and the remaining ones are still checked.
      std::size_t found = log.find(fmt::format("download #{} {}", id, state), at);
      EXPECT_NE(found, std::string::npos) << id << " " << state << "\n" << log;
      if (found != std::string::npos) at = found;
    }
  }
  fs::remove_all(root);
}

TEST(DownloadProcess, WorkingFoldersOfAKilledRunGoAtTheNextStart) {
  // What a run killed in the middle of two downloads leaves: their working folders with parts in
  // them. Beside them, things that are not working folders of ours.
  fs::path root = make_temp_dir("korvel-dl-left-");
  fs::path downloads = root / "Downloads";
  fs::path part = downloads / "korvel-part";
  // Both folders to be removed are named by two numbers joined with a hyphen. The entries after
  // them each differ in one way: notes has another kind of name, 7-1.txt is a file, and the last
  // one is a link.
  write_file(part / "3-1766900000000" / "seg00001.ts", std::string(4096, 'x'));
  write_file(part / "3-1766900000000" / "playlist.m3u8", "#EXTM3U\n");
  write_file(part / "12-1766900000042" / "part.mp4", "mp4");
  write_file(part / "notes" / "keep.txt", "mine");
  write_file(part / "7-1.txt", "mine too");
  write_file(root / "elsewhere" / "keep.ts", "outside");
  // The link's name fits the pattern of a working folder, but it leads outside. Cleaning that
  // followed it would delete keep.ts, so both the link and its target are checked.
  fs::create_directory_symlink(root / "elsewhere", part / "9-1766900000007");

  Korvel korvel({.env = {{"XDG_DOWNLOAD_DIR", downloads.string()}}});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  // Polled, because the program may answer requests before the cleaning is done. The things that
  // must stay are checked only after both folders are gone.
  EXPECT_TRUE(eventually([&] { return !fs::exists(part / "3-1766900000000") && !fs::exists(part / "12-1766900000042"); }))
      << "the working folders of the killed run are still there";
  EXPECT_EQ(read_file(part / "notes" / "keep.txt"), "mine");
  EXPECT_EQ(read_file(part / "7-1.txt"), "mine too");
  EXPECT_TRUE(fs::is_symlink(part / "9-1766900000007"));
  EXPECT_EQ(read_file(root / "elsewhere" / "keep.ts"), "outside");
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
  fs::remove_all(root);
}

TEST(DownloadProcess, EpisodesBecomePlayableFilesAndFailuresLeaveNothing) {
  // The test runs twice. The outer run starts this same binary under unshare with the variable
  // set, and the inner run finds it here and does the work; without it the test would start itself
  // over and over.
  if (std::getenv("KORVEL_TEST_IN_NETNS")) {
    run_downloads_in_namespace();
    return;
  }
  auto self = fs::read_symlink("/proc/self/exe").string();
  // -n gives a network namespace of its own and -r maps the user to root inside it, which the ip
  // commands need. The filter limits the inner run to this one test.
  ChildProcess child({{"/usr/bin/unshare", "-rn", self,
                       "--gtest_filter=DownloadProcess.EpisodesBecomePlayableFilesAndFailuresLeaveNothing"},
                      {{"KORVEL_TEST_IN_NETNS", "1"}},
                      {}});
  // Longer than the 90 seconds the inner run may spend polling, so its own failure report normally
  // arrives first.
  auto status = child.wait(180s);
  ASSERT_TRUE(status.has_value()) << "the namespaced run did not end";
  // unshare puts its name in its error messages, which tells a machine that forbids namespaces
  // from a real failure inside the test. Only the former is skipped.
  if (*status != 0 && child.err().find("unshare") != std::string::npos)
    GTEST_SKIP() << "network namespaces are not allowed here: " << child.err();
  EXPECT_EQ(*status, 0) << child.out() << child.err();
  // A zero status alone is not enough: gtest also ends with 0 when the filter matches nothing, for
  // example after the test is renamed without changing the filter.
  EXPECT_NE(child.out().find("[  PASSED  ] 1 test."), std::string::npos) << child.out();
}

}  // namespace
}  // namespace korvel_test
