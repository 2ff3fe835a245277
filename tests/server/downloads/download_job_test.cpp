/*
 * Runs whole download jobs, from the queue to the finished file, against a scripted site, a
 * loopback server with real media and a temporary downloads folder. A test describes the site's
 * sources with state_with, adds an episode with queue and drives that one job with run_job, which
 * returns the final record. The last test leaves the driving to run_worker and watches the records
 * from outside. The outcome is judged by the record, the files left on disk, a probe of the result
 * and the requests that reached the server. The fixture's SetUp has to come first, as it makes the
 * media and puts the loopback client into the job options.
 */
#include "server/downloads/download_job.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "parser/players/player.hpp"
#include "server/downloads/download_records.hpp"
#include "server/downloads/download_worker.hpp"
#include "server/state/state.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/server/support/catalog_support.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_server::download {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace media = korvel_test::media;
using namespace std::chrono_literals;
using api::DownloadRecord;
using api::DownloadState;
using korvel_parser::Source;
using korvel_parser::StreamKind;
using korvel_parser::Video;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using korvel_test::ScopedEnv;

// A host player that answers every address with one video.
class OneVideoPlayer final : public korvel_parser::HostPlayer {
 public:
  explicit OneVideoPlayer(Video video) : video_(std::move(video)) {}
  // The video is handed by value to a static coroutine, whose frame then owns its copy. The answer
  // so depends neither on the player nor on the address still being there when the task runs.
  Task<std::vector<Video>> resolve(std::string_view) const override { return answer(video_); }
  std::string_view name() const noexcept override { return "fixture player"; }
  std::uint32_t max_quality() const noexcept override { return 1080; }
  std::map<std::string, std::string> headers() const override { return video_.headers; }

 private:
  static Task<std::vector<Video>> answer(Video video) { co_return std::vector<Video>{video}; }
  Video video_;
};

// The fixture server is on the loopback, which downloads refuse; the jobs here use a client
// without that check and otherwise as a download's.
korvel_core::Result<korvel_parser::HttpClient> loopback_client(const std::map<std::string, std::string>& headers) {
  korvel_parser::http_client::HttpOptions options;
  options.user_agent = "test";
  options.timeout = 0ms;
  // The video's headers are set on the client as a whole, so its requests carry them without
  // naming them again.
  for (const auto& [k, v] : headers) options.headers.emplace_back(k, v);
  return korvel_parser::HttpClient::create(options);
}

class DownloadJob : public testing::Test {
 protected:
  void SetUp() override {
    // Two seconds in segments of half a second give the four segments that the first test counts.
    ASSERT_EQ(media::make_hls(media_dir, {.seconds = 2, .segment_seconds = 0.5}).status, 0);
    upstream.on("GET", "/hls/*", [this](const FixtureRequest& req) {
      // Cuts the five characters of "/hls/": "/hls/enc/key.bin" becomes "enc/key.bin" under the
      // media folder.
      fs::path file = media_dir / req.path.substr(5);
      // A file that is not there becomes a 404, which the tests use for lost segments and missing
      // playlists.
      if (!fs::is_regular_file(file)) return FixtureResponse::with_status(404);
      return FixtureResponse::text(read_file(file), "application/octet-stream");
    });
    options.client = loopback_client;
    options.fetch.retry_wait = 10ms;
    // The job gets a pointer to the registry, so a player that a test adds after SetUp is still
    // found.
    options.players = &players;
  }
  void TearDown() override {
    // Waits for the work on the pool to end before the folder goes, so that no late write meets a
    // folder being removed.
    pool.join();
    fs::remove_all(root);
  }

  // A state whose "site" lists `sources` for every episode.
  std::shared_ptr<state::AppState> state_with(std::vector<Source> sources) {
    auto script = std::make_shared<korvel_test::SiteScript>();
    script->sources = [sources](const std::string&) -> korvel_core::Result<std::vector<Source>> { return sources; };
    return korvel_test::scripted_state("site", {{"site", script}});
  }

  // Only adds the record and wakes nobody: a test then runs the job itself or, for the worker,
  // sends the wake-up on its own.
  std::uint64_t queue(state::AppState& state, std::string dub = "Dub", std::uint32_t quality = 720,
                      std::string title = "Test Show") {
    api::StartDownload request{.source = "site", .title_id = "t1", .title = std::move(title), .season = 1,
                               .episodes = {{.id = "ep-1", .num = 3, .dub = std::move(dub), .quality = quality}}};
    auto ids = state.downloads.write([&](DownloadQueue& q) { return enqueue(q, request, 1); });
    // One id comes back for each episode of the request, and this request has one.
    return ids->front();
  }

  // Starts the job directly, past the worker and its limit. The record is read only after the job
  // has ended and the thread is joined, and it is returned as a copy. An id that is not in the
  // queue makes at() throw.
  DownloadRecord run_job(std::shared_ptr<state::AppState> state, std::uint64_t id) {
    asio::io_context io;
    auto done = asio::co_spawn(io, download_job(state, id, pool, options), asio::use_future);
    std::thread runner([&io] { io.run(); });
    done.get();
    runner.join();
    return *state->downloads.read([id](const DownloadQueue& q) { return q.records.at(id); });
  }

  Video hls(std::string path, std::uint32_t quality = 720) {
    return Video{.url = upstream.base_url() + path, .quality = quality, .type = StreamKind::Hls,
                 .headers = {{"Referer", "https://site.example/"}}, .subtitles = {}};
  }

  // Every file left under the downloads folder, relative to it.
  std::set<std::string> files_left() {
    // Folders are skipped, so an empty work folder does not show here and needs a check of its
    // own. The iterator throws if the downloads folder does not exist, so something must have made
    // it before.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(downloads))
      if (!entry.is_directory()) out.insert(fs::relative(entry.path(), downloads).string());
    return out;
  }

  // The order of these members matters: the paths below are built from root, and downloads_env
  // needs the downloads path. The variable stays set until the fixture is destroyed, so all jobs
  // of a test write below root.
  fs::path root = korvel_test::make_temp_dir("korvel-job-");
  fs::path media_dir = root / "media";
  fs::path downloads = root / "Downloads";
  ScopedEnv downloads_env{"XDG_DOWNLOAD_DIR", downloads.string()};
  FixtureServer upstream;
  korvel_parser::player::Registry players;
  asio::thread_pool pool{2};
  JobOptions options;
};

TEST_F(DownloadJob, AnHlsEpisodeBecomesOneMp4InTheTitlesFolder) {
  fs::path master = media_dir / "master.m3u8";
  // The variant with the higher bandwidth comes second and is the only one that exists, so taking
  // the first or the lower one would end in a 404.
  std::ofstream(master) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000\nnone.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=9000000\nindex.m3u8\n";
  Source other{.id = "s0", .title = "Other", .url = "", .type = {}, .videos = {hls("/hls/missing.m3u8")}};
  // The queue asks for "Dub" at 720. A job that took the first source would ask for missing.m3u8,
  // and one that took the first video for none.m3u8. Neither file exists, and the counts below
  // show that neither was asked for.
  Source dub{.id = "s1", .title = "Dub", .url = "", .type = {}, .videos = {hls("/hls/none.m3u8", 480), hls("/hls/master.m3u8", 720)}};
  auto state = state_with({other, dub});
  auto id = queue(*state);

  auto record = run_job(state, id);
  ASSERT_EQ(record.state, DownloadState::done) << record.error;
  EXPECT_EQ(record.error, "");
  EXPECT_EQ(record.segs_total, 4u);
  EXPECT_EQ(record.segs_done, 4u);
  // "Test Show" becomes the slug test-show for the folder and the name, and season 1, episode 3
  // becomes s01e03.
  fs::path expected = downloads / "korvel" / "test-show" / "test-show-s01e03-dub.mp4";
  EXPECT_EQ(record.file_path, expected.string());
  EXPECT_EQ(record.size_bytes, fs::file_size(expected));
  auto probe = media::probe(expected);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
  EXPECT_NEAR(probe.duration, 2.0, 0.15);
  // The finished file is the only one left, so the segments and the part file are gone.
  EXPECT_EQ(files_left(), (std::set<std::string>{"korvel/test-show/test-show-s01e03-dub.mp4"}));
  EXPECT_EQ(upstream.count("/hls/none.m3u8"), 0u);
  EXPECT_EQ(upstream.count("/hls/missing.m3u8"), 0u);
  // The video's headers go with the playlists and segments.
  for (const auto& req : upstream.requests()) EXPECT_EQ(req.header("Referer"), "https://site.example/") << req.target;
}

TEST_F(DownloadJob, KeysGoWithoutTheVideosHeaders) {
  fs::path dir = media_dir / "enc";
  ASSERT_EQ(media::make_hls(dir, {.seconds = 1, .encrypted = true}).status, 0);
  auto state = state_with({Source{.id = "s", .title = "Dub", .url = "", .type = {}, .videos = {hls("/hls/enc/index.m3u8")}}});
  auto record = run_job(state, queue(*state));
  ASSERT_EQ(record.state, DownloadState::done) << record.error;
  auto probe = media::probe(record.file_path);
  // Finding both streams shows that the segments were decrypted before they were joined.
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
  auto keys = upstream.requests_to("/hls/enc/key.bin");
  // The single request matters twice: the key is not fetched again for every segment, and keys[0]
  // below is the whole evidence.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(keys[0].header("Referer").has_value());
}

TEST_F(DownloadJob, ADirectFileIsRemuxedToo) {
  ASSERT_EQ(media::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                           "ultrafast", (media_dir / "whole.mkv").string()})
                .status,
            0);
  // The queue asks for 720 and this only video has 480; it is taken all the same.
  Video direct{.url = upstream.base_url() + "/hls/whole.mkv", .quality = 480, .type = StreamKind::Direct,
               .headers = {}, .subtitles = {}};
  auto state = state_with({Source{.id = "s", .title = "Dub", .url = "", .type = {}, .videos = {direct}}});
  auto record = run_job(state, queue(*state));
  ASSERT_EQ(record.state, DownloadState::done) << record.error;
  // A direct file has no segments and counts as one, so progress still runs from 0 to 1.
  EXPECT_EQ(record.segs_total, 1u);
  EXPECT_EQ(record.segs_done, 1u);
  auto probe = media::probe(record.file_path);
  // The source is an mkv, so the probed format shows that the container was changed and not just
  // the file's name.
  EXPECT_NE(probe.format.find("mp4"), std::string::npos);
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video"}));
}

TEST_F(DownloadJob, ASourceWithoutVideosIsResolvedByItsPlayer) {
  // The player is registered under the host of the source's address; with the list of videos
  // empty, that address is all the job has to go by.
  ASSERT_TRUE(players.add("fixture-embed", std::make_shared<OneVideoPlayer>(hls("/hls/index.m3u8"))));
  auto state = state_with({Source{.id = "s", .title = "Dub", .url = "https://fixture-embed/e/1", .type = {}, .videos = {}}});
  auto record = run_job(state, queue(*state));
  ASSERT_EQ(record.state, DownloadState::done) << record.error;
}

TEST_F(DownloadJob, ASecondDownloadOfTheSameEpisodeGetsAFreeName) {
  auto state = state_with({Source{.id = "s", .title = "Dub", .url = "", .type = {}, .videos = {hls("/hls/index.m3u8")}}});
  auto first = run_job(state, queue(*state));
  // The first file is still in place, so the name it holds is taken and the second gets "-2"
  // before the extension.
  auto second = run_job(state, queue(*state));
  ASSERT_EQ(second.state, DownloadState::done) << second.error;
  EXPECT_EQ(fs::path(first.file_path).filename(), "test-show-s01e03-dub.mp4");
  EXPECT_EQ(fs::path(second.file_path).filename(), "test-show-s01e03-dub-2.mp4");
  EXPECT_TRUE(fs::exists(first.file_path));
}

TEST_F(DownloadJob, FailuresAreReadableAndLeaveNothingBehind) {
  // The first segment exists and the second does not, so the job fails while it may already have a
  // file to clean up.
  std::ofstream(media_dir / "gap.m3u8") << "#EXTM3U\n#EXTINF:0.5,\nseg000.ts\n#EXTINF:0.5,\nlost.ts\n#EXT-X-ENDLIST\n";
  std::ofstream(media_dir / "junk.m3u8") << "#EXTM3U\n#EXTINF:0.5,\njunk.ts\n#EXT-X-ENDLIST\n";
  // These bytes download without any error, so the failure comes only in the remuxing, the last
  // stage that can leave files behind.
  std::ofstream(media_dir / "junk.ts") << std::string(5000, 'j');
  // Despite its name this lists no variants, so it is read as a media playlist, one with no
  // segments.
  std::ofstream(media_dir / "empty-master.m3u8") << "#EXTM3U\n#EXT-X-ENDLIST\n";
  const std::string base = upstream.base_url();
  struct Case {
    std::string name;
    std::vector<Source> sources;
    std::string dub;
    std::string error;
  };
  auto with = [](Video v) { return std::vector<Source>{Source{.id = "s", .title = "Dub", .url = "", .type = {}, .videos = {v}}}; };
  Video dash = hls("/hls/index.m3u8");
  // The address is that of the playlist that works in other tests; only the kind differs, so the
  // refusal can come from nothing else.
  dash.type = StreamKind::Dash;
  const Case cases[] = {
      {"a lost segment", with(hls("/hls/gap.m3u8")), "Dub", "fetch " + base + "/hls/lost.ts: HTTP 404 Not Found"},
      {"a missing playlist", with(hls("/hls/nothing.m3u8")), "Dub",
       "fetch playlist: GET " + base + "/hls/nothing.m3u8: HTTP 404 Not Found"},
      {"no segments", with(hls("/hls/empty-master.m3u8")), "Dub", "media playlist has no segments"},
      {"segments that are not media", with(hls("/hls/junk.m3u8")), "Dub", "remuxing test-show-s01e03-dub.mp4: cannot open"},
      {"a dub the site does not have", with(hls("/hls/index.m3u8")), "Other", "the episode has no source `Other`"},
      {"a source no player takes",
       {Source{.id = "s", .title = "Dub", .url = "https://nobody.example/e/1", .type = {}, .videos = {}}}, "Dub",
       "source `Dub` has no playable video"},
      {"a stream kind that cannot be saved", with(dash), "Dub", "Dash streams cannot be downloaded"},
  };
  for (const Case& c : cases) {
    // A new state for every case keeps its queue and records apart from those of the case before.
    auto state = state_with(c.sources);
    auto record = run_job(state, queue(*state, c.dub));
    EXPECT_EQ(record.state, DownloadState::failed) << c.name;
    // Only the beginning is compared, so a message may go on with further detail.
    EXPECT_TRUE(record.error.starts_with(c.error)) << c.name << ": " << record.error;
    EXPECT_EQ(record.file_path, "") << c.name;
    EXPECT_EQ(files_left(), std::set<std::string>{}) << c.name;
    // files_left does not report folders, so the work folder is looked for by name: a failed job
    // has to take it along even when it is empty.
    EXPECT_FALSE(fs::exists(downloads / "korvel-part")) << c.name;
  }
}

TEST_F(DownloadJob, AnUnknownSiteFails) {
  // The only site in this state is "site", so the job already fails at finding "nowhere".
  auto state = state_with({});
  api::StartDownload request{.source = "nowhere", .title_id = "", .title = "T", .season = 1,
                             .episodes = {{.id = "e", .num = 1, .dub = "", .quality = 0}}};
  auto ids = state->downloads.write([&](DownloadQueue& q) { return enqueue(q, request, 1); });
  auto record = run_job(state, ids->front());
  EXPECT_EQ(record.state, DownloadState::failed);
  EXPECT_EQ(record.error, "no extractor `nowhere`");
}

// The worker starts the queue's downloads two at a time, oldest first, and each ends in its
// record.
TEST_F(DownloadJob, TheWorkerRunsTwoAtATime) {
  upstream.on("GET", "/slow/*", [this](const FixtureRequest& req) {
    // "/slow/" has six characters, one more than "/hls/".
    fs::path file = media_dir / req.path.substr(6);
    auto answer = FixtureResponse::text(read_file(file), "application/octet-stream");
    // Delayed segments keep each job running for at least 100 ms, long enough for the polling
    // every 5 ms to see jobs side by side. The playlist is answered at once.
    if (file.extension() == ".ts") answer.delay = 100ms;
    return answer;
  });
  Video slow = hls("/slow/index.m3u8");
  auto state = state_with({Source{.id = "s", .title = "Dub", .url = "", .type = {}, .videos = {slow}}});
  for (int i = 0; i < 4; ++i) queue(*state);

  asio::io_context io;
  // The worker is started without a future, so the test learns of its progress only through the
  // records and ends it by stopping the context.
  asio::co_spawn(io, run_worker(state, pool, options), asio::detached);
  std::thread runner([&io] { io.run(); });
  state->download_wake.notify();

  std::size_t most = 0;
  bool order_kept = true;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<DownloadRecord> list;
  while (std::chrono::steady_clock::now() < deadline) {
    list = *state->downloads.read([](const DownloadQueue& q) { return listing(q); });
    std::size_t running = 0;
    bool later_started = false;
    for (const auto& r : list) {
      bool started = r.state != DownloadState::queued;
      // Whatever is neither queued, done nor failed counts as running, so all stages in between
      // are covered.
      if (started && r.state != DownloadState::done && r.state != DownloadState::failed) ++running;
      if (started && !later_started) continue;
      // Despite its name, later_started turns true at the first record that is still queued; a
      // started one after it breaks the order. With the oldest first, "done, running, queued,
      // queued" passes and "running, queued, running" does not.
      later_started = later_started || !started;
      if (started) order_kept = false;  // a later one started before an earlier one
    }
    most = std::max(most, running);
    bool all_done = true;
    for (const auto& r : list) all_done = all_done && r.state == DownloadState::done;
    // A failed download never satisfies this, so the loop then runs to the deadline and the checks
    // below report the record's error.
    if (all_done) break;
    std::this_thread::sleep_for(5ms);
  }
  // The context is stopped before the join, which would otherwise wait for as long as the worker
  // has work pending.
  io.stop();
  runner.join();
  for (const auto& r : list) EXPECT_EQ(r.state, DownloadState::done) << r.id << ": " << r.error;
  // Exactly two: fewer would mean that the downloads ran one after the other, more that the limit
  // was not kept.
  EXPECT_EQ(most, 2u);
  EXPECT_TRUE(order_kept);
  // Each finished download has to give its place back, or the worker would in time start no more.
  EXPECT_EQ(state->downloads.read([](const DownloadQueue& q) { return q.running; }).value(), 0u);
  std::set<std::string> names;
  for (const auto& r : list) names.insert(fs::path(r.file_path).filename().string());
  EXPECT_EQ(names.size(), 4u);  // four files, none written over another
}

}  // namespace
}  // namespace korvel_server::download
