/*
 * Takes one queued download record through resolving, fetching, remuxing and placing, and writes
 * the outcome back into the record. download_job copies the record, lets Job::run do the work in a
 * folder of its own, removes that folder and only then stores done or failed. Errors travel as
 * Result values, so a step that fails returns early and leaves the cleanup to download_job.
 * Progress and state reach the queue through change, while the job's own copy of the record stays
 * as it was at the start. Blocking work such as file operations and remuxing runs on the pool
 * through on_pool.
 */
#include "server/downloads/download_job.hpp"

// g++ 12 sees Asio's coroutine-frame allocator (aligned_alloc) and its matching deallocator
// inlined into the same ramp function and wrongly reports them as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/players/player.hpp"
#include "platform/files.hpp"
#include "player/native/remux.hpp"
#include "server/downloads/download.hpp"
#include "server/downloads/download_place.hpp"
#include "server/downloads/download_plan.hpp"
#include "server/downloads/download_records.hpp"
#include "server/http/runtime.hpp"
#include "server/routes/episode.hpp"
#include "server/state/state.hpp"

namespace korvel_server::download {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using api::DownloadRecord;
using api::DownloadState;
using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::Result;
using korvel_core::Status;
using korvel_parser::HttpClient;
using korvel_parser::StreamKind;
using korvel_parser::Video;
using state::AppState;

auto logger() { return korvel_core::log::logger("korvel_server::download"); }

// The edit runs inside the queue's write call. A failed update is only logged and the download
// goes on, so a record that cannot be updated does not stop its job.
void change(AppState& state, std::uint64_t id, const std::function<void(DownloadRecord&)>& edit) {
  auto done = state.downloads.write([&](DownloadQueue& queue) { update(queue, id, edit); });
  if (!done) logger()->error("download #{}: record not updated: {}", id, done.error().message());
}

void set_state(AppState& state, std::uint64_t id, DownloadState next) {
  change(state, id, [next](DownloadRecord& r) { r.state = next; });
  logger()->info("download #{} {}", id, korvel_core::json::enum_text(next));
}

// Runs `work` on the blocking pool; a task that throws fails with "background task failed".
template <class T>
asio::awaitable<Result<T>> on_pool(asio::thread_pool& pool, std::function<Result<T>()> work) {
  // Holds a failure until the work assigns its own result. The catch sits inside the task because
  // an exception must become a value before it leaves the pool thread.
  Result<T> result = korvel_core::fail("background task failed");
  std::function<void()> task = [&] {
    try {
      result = work();
    } catch (...) {
      result = korvel_core::fail("background task failed");
    }
  };
  co_await http::offload(pool, task);
  co_return result;
}

// The video among a source's, per the record's quality.
std::optional<api::VideoView> choose_video(const std::vector<api::VideoView>& videos, std::uint32_t wanted) {
  const api::VideoView* reaching = nullptr;  // the lowest at or above the wanted quality
  const api::VideoView* best = nullptr;
  for (const api::VideoView& v : videos) {
    if (!best || v.quality > best->quality) best = &v;
    if (wanted != 0 && v.quality >= wanted && (!reaching || v.quality < reaching->quality)) reaching = &v;
  }
  if (reaching) return *reaching;
  if (best) return *best;
  return std::nullopt;
}

// What a successful run hands back: where the file was placed and its size in bytes, 0 if the size
// could not be read.
struct Finished {
  fs::path path;
  std::uint64_t size = 0;
};

// Everything the job does between resolving and the final record, in the working folder.
class Job {
 public:
  Job(std::shared_ptr<AppState> state, DownloadRecord record, fs::path work, asio::thread_pool& blocking,
      const JobOptions& options)
      : state_(std::move(state)), record_(std::move(record)), work_(std::move(work)), blocking_(blocking),
        options_(options) {}

  // The order matters: the stream kind is checked before anything is fetched, and the folder
  // exists before the first write into it. It does not remove the folder itself, on success or
  // failure.
  asio::awaitable<Result<Finished>> run() {
    const korvel_parser::player::Registry& players =
        options_.players ? *options_.players : korvel_parser::player::builtin();
    auto video = co_await resolve_episode_video(state_, record_, players);
    if (!video) co_return std::unexpected(std::move(video).error());
    if (video->type != StreamKind::Hls && video->type != StreamKind::Direct)
      co_return korvel_core::failf("{} streams cannot be downloaded", korvel_core::json::enum_name(video->type));
    set_state(*state_, record_.id, DownloadState::downloading);

    auto client = make_client(video->headers);
    if (!client) co_return std::unexpected(std::move(client).error());
    std::function<Status()> make_work = [this]() -> Status {
      // A job that ends removes the shared parent when it is empty, which can happen between
      // this job creating the parent and its own folder: try again while the parent vanishes.
      std::error_code ec;
      // Only a missing parent is worth another try, up to 8 in all; success or a different error,
      // such as denied permission, leaves the loop at once. The error code then holds the outcome
      // of the last try.
      for (int attempt = 0; attempt < 8; ++attempt) {
        fs::create_directories(work_, ec);
        if (ec != std::errc::no_such_file_or_directory) break;
      }
      if (ec) return korvel_core::fail(fmt::format("create {}: {}", work_.string(), ec.message()), ErrorKind::io);
      return {};
    };
    auto made = co_await on_pool<void>(blocking_, make_work);
    if (!made) co_return std::unexpected(std::move(made).error());

    // The file the remuxer reads. The names set below must match the ones fetch_hls and
    // fetch_direct write to.
    fs::path input;
    if (video->type == StreamKind::Hls) {
      auto fetched = co_await fetch_hls(*client, *video);
      if (!fetched) co_return std::unexpected(std::move(fetched).error());
      input = work_ / "playlist.m3u8";
    } else {
      auto fetched = co_await fetch_direct(*client, *video);
      if (!fetched) co_return std::unexpected(std::move(fetched).error());
      input = work_ / "source";
    }

    set_state(*state_, record_.id, DownloadState::muxing);
    const std::string name = file_name(record_.title, record_.episode_num, record_.dub);
    // Remuxing writes inside the working folder, so output cut short by a failure is removed with
    // it and never reaches the downloads folder.
    const fs::path part = work_ / "part.mp4";
    std::function<Status()> remux = [input, part] { return korvel_player::native::remux_to_mp4(input, part); };
    auto remuxed = co_await on_pool<void>(blocking_, remux);
    if (!remuxed) co_return std::unexpected(std::move(remuxed).error().context(fmt::format("remuxing {}", name)));

    // The title "My Show", episode 3 and an empty dub give the folder "my-show" and the name
    // "my-show-s01e03.mp4".
    const fs::path folder = output_dir() / fs::path(slug(record_.title));
    std::function<Result<Finished>()> place = [part, folder, name]() -> Result<Finished> {
      // The path that comes back, not folder / name, is what gets measured and recorded.
      auto placed = place_file(part, folder, name);
      if (!placed) return std::unexpected(std::move(placed).error());
      std::error_code ec;
      auto size = fs::file_size(*placed, ec);
      // The file is already in place here, so an unreadable size is reported as 0 and does not
      // fail the download.
      return Finished{*placed, ec ? 0 : static_cast<std::uint64_t>(size)};
    };
    co_return co_await on_pool<Finished>(blocking_, place);
  }

 private:
  Result<HttpClient> make_client(const std::map<std::string, std::string>& headers) const {
    return options_.client ? options_.client(headers) : upstream_client(headers);
  }

  // Adds one file's size to the running total. Keys and init sections count as bytes but not as
  // segments, which keeps segs_done comparable with segs_total.
  void add_bytes(std::uint64_t bytes, bool segment) {
    change(*state_, record_.id, [bytes, segment](DownloadRecord& r) {
      r.size_bytes += bytes;
      if (segment) ++r.segs_done;
    });
  }

  asio::awaitable<Status> fetch_hls(const HttpClient& client, const Video& video) {
    // The playlists are fetched with get_text directly, so the attempts and the stall limit in
    // FetchOptions do not apply to them.
    auto first = co_await client.get_text(video.url);
    if (!first) co_return std::unexpected(std::move(first).error().context("fetch playlist"));
    // Has to follow the chosen variant below, because relative references in a media playlist
    // belong to that playlist's own address, not to the master's.
    std::string media_url = video.url;
    std::string media_text;
    auto kind = parse_master_playlist(*first);
    if (auto* master = std::get_if<MasterPlaylist>(&kind)) {
      // Variants of 2,400,000, 6,000,000 and 9,600,000 bits per second count as heights 200, 500
      // and 800, so a video quality of 480 takes the second.
      auto variant = pick_variant(master->variants, video.quality);
      if (!variant) co_return korvel_core::fail("master playlist has no variants");
      media_url = resolve_url(video.url, variant->uri);
      auto media = co_await client.get_text(media_url);
      if (!media) co_return std::unexpected(std::move(media).error().context("fetch media playlist"));
      media_text = std::move(*media);
    } else {
      media_text = std::move(std::get<MediaPlaylist>(kind).text);
    }

    auto plan = plan_media_playlist(media_text, media_url);
    if (!plan) co_return std::unexpected(std::move(plan).error());
    const auto total = static_cast<std::uint32_t>(plan->segments.size());
    // Set before anything is fetched, so progress has its total from the start. With 2 keys, 1
    // init section and 300 segments it is 300.
    change(*state_, record_.id, [total](DownloadRecord& r) { r.segs_total = total; });

    // Keys and init sections go without the video's headers.
    std::vector<FetchItem> extras = plan->keys;
    extras.insert(extras.end(), plan->maps.begin(), plan->maps.end());
    // Without keys or init sections no second client is built. Otherwise they must all be on disk
    // before the first segment is requested.
    if (!extras.empty()) {
      std::map<std::string, std::string> none;
      auto plain = make_client(none);
      if (!plain) co_return std::unexpected(std::move(plain).error());
      Progress extra = [this](std::uint64_t bytes) { add_bytes(bytes, false); };
      auto got = co_await fetch_all(*plain, extras, work_, blocking_, options_.fetch, extra);
      if (!got) co_return got;
    }
    Progress segment = [this](std::uint64_t bytes) { add_bytes(bytes, true); };
    std::vector<FetchItem> segments = plan->segments;
    // Uses the client that carries the video's headers, unlike the one for the extras.
    auto got = co_await fetch_all(client, segments, work_, blocking_, options_.fetch, segment);
    if (!got) co_return got;

    // Written last, once the files it was planned with have been fetched; this is the input the
    // remuxer opens.
    const fs::path playlist = work_ / "playlist.m3u8";
    std::string text = std::move(plan->local_playlist);
    std::function<Status()> write = [playlist, text]() -> Status {
      if (!korvel_platform::write_file_whole(playlist, text))
        return korvel_core::fail("write playlist.m3u8", ErrorKind::io);
      return {};
    };
    co_return co_await on_pool<void>(blocking_, write);
  }

  // Treats the single file as one segment, so segs_done goes from 0 to 1 only when the whole file
  // has arrived.
  asio::awaitable<Status> fetch_direct(const HttpClient& client, const Video& video) {
    change(*state_, record_.id, [](DownloadRecord& r) { r.segs_total = 1; });
    Progress progress = [this](std::uint64_t so_far) {
      // Assigned, not added as in add_bytes: the callback reports the total of the current
      // attempt, which starts again from zero after a retry.
      change(*state_, record_.id, [so_far](DownloadRecord& r) { r.size_bytes = so_far; });
    };
    std::string url = video.url;
    fs::path file = work_ / "source";
    auto got = co_await fetch_to_file(client, url, file, blocking_, options_.fetch, progress);
    if (!got) co_return got;
    change(*state_, record_.id, [](DownloadRecord& r) { r.segs_done = 1; });
    co_return Status{};
  }

  std::shared_ptr<AppState> state_;
  DownloadRecord record_;
  fs::path work_;
  asio::thread_pool& blocking_;
  // A reference, so the options must outlive the job; download_job keeps them in its own coroutine
  // frame.
  const JobOptions& options_;
};

}  // namespace

// Narrows step by step from the site's extractor to one source, then to one video. An unknown
// site, a missing dub and a source without videos each fail with a message of their own.
asio::awaitable<Result<Video>> resolve_episode_video(std::shared_ptr<AppState> state, DownloadRecord record,
                                                     const korvel_parser::player::Registry& players) {
  auto site = state->extractors.find(record.source);
  if (site == state->extractors.end() || !site->second)
    co_return korvel_core::failf("no extractor `{}`", record.source);
  std::string episode_id = record.episode_id;
  auto sources = co_await site->second->sources(episode_id);
  if (!sources) co_return std::unexpected(std::move(sources).error().context("episode lookup failed"));

  // At most one source is kept, so only that one is resolved and the other sources cost no
  // requests. When several titles equal the dub, the first one wins.
  std::vector<korvel_parser::Source> chosen;
  for (korvel_parser::Source& source : *sources) {
    if (record.dub.empty() || source.title == record.dub) {
      chosen.push_back(std::move(source));
      break;
    }
  }
  if (chosen.empty()) {
    if (record.dub.empty()) co_return korvel_core::fail("the episode has no sources");
    co_return korvel_core::failf("the episode has no source `{}`", record.dub);
  }

  // Copied now because the chosen sources are moved away on the next line, and the error message
  // below still needs the title.
  const std::string source_title = chosen.front().title;
  auto resolved = co_await routes::episode::resolve_sources(state, std::move(chosen), players);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  if (resolved->sources.empty() || resolved->sources.front().videos.empty())
    co_return korvel_core::failf("source `{}` has no playable video", source_title);
  // The list was just found not to be empty, so a view is present. It serves only for the choice;
  // the video with its address and headers is looked up in the state by the view's id.
  auto view = choose_video(resolved->sources.front().videos, record.quality);
  auto video = state->video(view->id);
  if (!video) co_return std::unexpected(std::move(video).error());
  // The lookup can succeed and still find nothing, which is a separate case from the error above.
  if (!*video) co_return korvel_core::fail("the resolved video is gone");
  co_return std::move(**video);
}

asio::awaitable<void> download_job(std::shared_ptr<AppState> state, std::uint64_t id, asio::thread_pool& blocking,
                                   JobOptions options) {
  // Takes a copy so that the queue is not held while the job runs. A failed read and an unknown id
  // both end the job here, with a log line and no record to mark as failed.
  auto copy = state->downloads.read([id](const DownloadQueue& queue) -> std::optional<DownloadRecord> {
    auto found = queue.records.find(id);
    if (found == queue.records.end()) return std::nullopt;
    return found->second;
  });
  if (!copy || !*copy) {
    logger()->error("download #{}: no such record", id);
    co_return;
  }
  DownloadRecord record = std::move(**copy);
  logger()->info("download #{}: {} episode {} ({}, {}p)", id, record.title, record.episode_num, record.dub, record.quality);
  set_state(*state, id, DownloadState::resolving);

  // The id and the time together keep a second run of the same record away from an earlier run's
  // folder: id 7 at 1000 ms gives "7-1000".
  const fs::path work = work_root() / fmt::format("{}-{}", id, now_unix_ms());
  Job job(state, record, work, blocking, options);
  auto outcome = co_await job.run();

  std::function<Status()> clean = [work]() -> Status {
    remove_work_folder(work);
    return {};
  };
  // Runs before the final state is stored, so a record marked done or failed no longer has a job
  // working in its folder. The result is ignored: trouble while cleaning does not change the
  // outcome.
  co_await on_pool<void>(blocking, clean);

  if (outcome) {
    logger()->info("download #{} done: {}", id, outcome->path.string());
    change(*state, id, [&](DownloadRecord& r) {
      r.state = DownloadState::done;
      r.file_path = outcome->path.string();
      // Replaces the bytes counted during fetching with the size of the finished MP4, which
      // differs from the sum of the downloaded parts.
      r.size_bytes = outcome->size;
    });
  } else {
    std::string error = outcome.error().full();
    logger()->warn("download #{} failed: {}", id, error);
    // Only the state and the error change; the byte and segment counts keep the values they had
    // when the job stopped.
    change(*state, id, [&](DownloadRecord& r) {
      r.state = DownloadState::failed;
      r.error = error;
    });
  }
}

}  // namespace korvel_server::download
