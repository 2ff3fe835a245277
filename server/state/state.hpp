// The one shared state of the local server, built once at start and handed by a shared handle
// to every route handler, the middleware, the background tasks and the desktop shell.
//
// The configuration, the active source, the video registry, the allowed stream hosts and the
// history are reached through the accessors below, each of which takes one lock at a time and
// hands out copies. The parts other subsystems own are public members, each behind its own lock
// where it changes (Guarded: a lock whose holder failed refuses further use with a fixed text).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "parser/config/config.hpp"
#include "parser/config/config_store.hpp"
#include "parser/debug/debug.hpp"
#include "parser/net/http_fwd.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/state/discord_state.hpp"
#include "server/downloads/download_queue.hpp"
#include "server/state/guarded.hpp"
#include "server/library/library.hpp"
#include "server/state/media_session.hpp"
#include "server/state/native_state.hpp"
#include "server/library/notify.hpp"
#include "server/state/once_slot.hpp"
#include "server/state/pip_session.hpp"
#include "server/state/update_status.hpp"
#include "server/state/wake_signal.hpp"

namespace korvel_parser {
class Extractor;
class ShikimoriClient;
namespace cache {
class Cache;
}
}  // namespace korvel_parser

namespace korvel_server::state {

using korvel_core::Result;
using korvel_core::Status;
using korvel_parser::config::AppConfig;

// A registered video: the resolved stream whole, kept under its id for the stream proxy.
using VideoEntry = korvel_parser::Video;

// One watch-history entry. Nothing fills the history yet; the shell's get_history answers it.
struct HistoryItem {
  std::string episode_title;
  std::uint64_t time_pos = 0;
  std::int64_t updated_at = 0;
  std::string source;
  std::string anime_id;

  bool operator==(const HistoryItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(HistoryItem, (), (episode_title, time_pos, updated_at, source, anime_id))

// The site extractors by registry name; fixed once the state is built.
using ExtractorMap = std::map<std::string, std::unique_ptr<korvel_parser::Extractor>, std::less<>>;

// The callbacks the desktop shell stores once during its setup; each answers whether it did it.
using FullscreenHook = std::function<bool(bool on)>;      // main window fullscreen on or off
using PipHook = std::function<bool(bool open)>;           // open or close the mini window
// Open the AniLib sign-in window, titled in the page's language ("en", "ru"; empty: the default).
using AnilibLoginHook = std::function<bool(std::string_view language)>;
using OpenLinkHook = std::function<bool(std::string url)>;  // open the link in the system browser

// The lock texts of the state's own parts.
inline constexpr std::string_view source_lock_text = "source lock poisoned";
inline constexpr std::string_view videos_lock_text = "videos lock poisoned";
inline constexpr std::string_view stream_hosts_lock_text = "stream_hosts lock poisoned";
inline constexpr std::string_view history_lock_text = "history lock poisoned";

// Builds the map: every registry name that builds, each extractor with its own HTTP client
// recording into `log`; the configured name once more when it is missing. Failures are dropped:
// a name nothing answers to stays only the active source, and the routes that need it say so.
ExtractorMap build_extractors(std::string_view configured, const korvel_parser::debug::DebugLog& log);

class AppState {
  struct Private {};

 public:
  // The state for a configuration: a new debug log, the extractor map, a metadata cache of 300
  // seconds and 1024 entries, then build(). The AniLib token holder takes the configured token.
  static Result<std::shared_ptr<AppState>> create(AppConfig config);
  // Every field at its start value around the given parts. Fails only when the shared HTTP
  // client ("http client") or the in-memory library ("in-memory library") cannot be made.
  static Result<std::shared_ptr<AppState>> build(AppConfig config, std::shared_ptr<korvel_parser::cache::Cache> cache,
                                                 ExtractorMap extractors, korvel_parser::debug::DebugLog debug);

  AppState(Private, AppConfig config, std::shared_ptr<korvel_parser::cache::Cache> cache, ExtractorMap extractors,
           korvel_parser::debug::DebugLog debug, std::shared_ptr<const korvel_parser::HttpClient> http,
           library::LibraryDb library);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- configuration and active source ----

  // A copy of the configuration in use.
  AppConfig config() const;
  // The file configuration changes are saved to; none until start-up sets it.
  std::optional<std::filesystem::path> config_file() const;
  void set_config_file(std::filesystem::path path);

  // Saves `next` whole to the configuration file, then makes it the configuration in use; a
  // failed save changes nothing and is returned with the writer's or the system's own message.
  // When the record's extractor is one of the map's, it becomes the active source. The AniLib
  // token holder follows the new token. Changes are serialised with each other.
  Status set_config(const AppConfig& next);
  // Makes a site of the map the active source and the configuration's extractor, without
  // saving. "unknown source `{name}`" for a name the map lacks.
  Status set_source(std::string_view name);
  // A copy of the active source's name.
  Result<std::string> source() const;

  Result<std::vector<HistoryItem>> history() const;

  // ---- video registry and allowed stream hosts ----

  // Stores the video under the id (replacing one held there) and allows the host of its URL,
  // serialised as a browser does and in lower case, when it parses and has one.
  Status register_video(std::uint32_t id, VideoEntry video);
  Result<std::optional<VideoEntry>> video(std::uint32_t id) const;
  Result<std::size_t> video_count() const;
  // Adds the hosts, ASCII letters lower-cased, otherwise as given, to the id's allowed set.
  Status allow_stream_host(std::uint32_t id, std::vector<std::string> hosts);
  // Whether the host, ASCII letters lower-cased, is in the id's set exactly.
  Result<bool> is_stream_host_allowed(std::uint32_t id, std::string_view host) const;

  // ---- parts used directly ----

  const std::shared_ptr<korvel_parser::cache::Cache> cache;
  const korvel_parser::debug::DebugLog debug;
  const ExtractorMap extractors;
  // The map's names as a JSON array of strings, in the map's order; written once, since the
  // map never changes and the health route, which is polled, sends it.
  const std::string extractor_names_json;
  // The shared client of the state's own requests (no debug log attached).
  const std::shared_ptr<const korvel_parser::HttpClient> http;
  // The catalogue client, over `http` and the installed catalogue mirrors.
  const std::shared_ptr<const korvel_parser::ShikimoriClient> shikimori;

  native::NativePlayerState native;
  OnceSlot<FullscreenHook> fullscreen_hook;
  OnceSlot<PipHook> pip_hook;
  OnceSlot<AnilibLoginHook> anilib_login_hook;
  // The sign-in window is open: set by the shell when it opens and cleared when it is gone, so the
  // page that waits for the token learns that the user closed it without signing in.
  std::atomic<bool> anilib_window_open{false};
  OnceSlot<OpenLinkHook> open_link_hook;
  OnceSlot<std::shared_ptr<update::UpdateBridge>> update_bridge;
  Guarded<update::UpdateStatus> update{"update lock"};
  Guarded<download::DownloadQueue> downloads{"downloads lock poisoned"};
  WakeSignal download_wake;
  discord::DiscordPresenceState discord;
  Guarded<window::PipSession> pip{"pip lock poisoned"};
  window::MonotonicClock pip_clock = [] { return std::chrono::steady_clock::now(); };
  const std::shared_ptr<media::MediaSession> media;
  const std::shared_ptr<notify::NotifyStore> notifications;
  // The library database; start-up replaces the in-memory one while it is the only owner.
  library::LibraryDb library;

  // Video ids: whoever registers a video takes the current value and adds 1 in one step.
  std::atomic<std::uint32_t> next_video_id{0};
  // Read and written without ordering: the request log's switch.
  std::atomic<bool> debug_mode{false};

 private:
  std::mutex change_;  // serialises set_config and set_source as a whole
  korvel_parser::config::ConfigStore config_;
  SharedGuarded<std::string> source_{source_lock_text};
  std::atomic<std::uint64_t> source_stamp_{0};  // moves, under the lock, with every change
  Guarded<std::unordered_map<std::uint32_t, VideoEntry>> videos_{videos_lock_text};
  std::atomic<std::size_t> video_total_{0};  // the map's size, written under its lock
  Guarded<std::unordered_map<std::uint32_t, std::unordered_set<std::string>>> stream_hosts_{stream_hosts_lock_text};
  Guarded<std::vector<HistoryItem>> history_{history_lock_text};
};

// Builds the state and opens its data files beside the configuration file: library.db (kept
// in memory, with an error line and a "library.error" event, when it cannot be opened),
// meta-cache.json for the metadata cache, notifications.json for the inbox; then sets the
// configuration file. Fails only as AppState::create does.
Result<std::shared_ptr<AppState>> open_server_state(AppConfig config, const std::filesystem::path& config_path);

// Sets ANIMELIB_TOKEN to the configured token trimmed of white space, or removes it when there
// is none. Only before any thread runs: the environment is not safe to change while others read it.
void mirror_anilib_token_env(const AppConfig& config);

}  // namespace korvel_server::state
