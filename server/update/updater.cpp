#include "server/update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"
#include "parser/net/http_client.hpp"
#include "parser/net/whatwg_url.hpp"
#include "platform/files.hpp"
#include "platform/program_version.hpp"
#include "server/media/stream_proxy.hpp"
#include "server/media/stream_target.hpp"
#include "server/routes/health.hpp"
#include "server/state/state.hpp"
#include "server/update/manifest.hpp"
#include "server/update/minisign.hpp"

namespace korvel_server::update {
namespace {

namespace asio = boost::asio;

auto logger() { return korvel_core::log::logger("korvel_server::update"); }

std::string os_text(int code) { return std::strerror(code); }

std::optional<std::uint64_t> content_length(const korvel_parser::http_client::Response& response) {
  auto text = response.header_text("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// The temporary file of a download, removed unless it was put in the executable's place.
class Download {
 public:
  explicit Download(std::filesystem::path path) : path_(std::move(path)) {}
  ~Download() {
    fd_ = korvel_platform::OwnedFd();
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  std::optional<std::string> open() {
    fd_ = korvel_platform::OwnedFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd_.get() < 0) return fmt::format("update download: cannot create {}: {}", path_.string(), os_text(errno));
    created_ = true;
    return std::nullopt;
  }
  // A write past the file-size limit fails here (EFBIG): the process ignores SIGXFSZ.
  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<std::string> finish(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0)
      return fmt::format("update install: cannot set the mode of {}: {}", path_.string(), os_text(errno));
    if (::fsync(fd_.get()) != 0) return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
    if (::close(fd_.release()) != 0)
      return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
    return std::nullopt;
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  korvel_platform::OwnedFd fd_;
  bool created_ = false;
  bool kept_ = false;
};

// One file of an install: where it goes, what it is downloaded into, and its answer.
struct Part {
  Part(std::filesystem::path target_, const PackageFile& file_, std::filesystem::path temporary)
      : target(std::move(target_)), file(file_), download(std::move(temporary)) {}
  std::filesystem::path target;
  const PackageFile& file;
  minisign::Signature signature;
  std::string source;  // the file's address as parsed
  const korvel_parser::HttpClient* client = nullptr;
  mode_t mode = 0;
  Download download;
  std::optional<korvel_parser::http_client::Response> response;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
};

// Scheme, host and port: what makes an address one of the configured update hosts.
bool same_origin(const korvel_parser::url::WebUrl& a, const korvel_parser::url::WebUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The clients an updater fetches with: the configured hosts are trusted, a file elsewhere is
// fetched only from a public address.
struct UpdateClients {
  korvel_parser::HttpClient manifests;
  korvel_parser::HttpClient trusted_files;
  korvel_parser::HttpClient public_files;
};

class ServerUpdateBridge final : public UpdateBridge {
 public:
  ServerUpdateBridge(UpdaterOptions options, UpdateClients clients)
      : options_(std::move(options)), clients_(std::move(clients)) {
    for (const auto& endpoint : options_.settings.endpoints)
      if (auto parsed = korvel_parser::url::parse_web_url(endpoint)) trusted_.push_back(std::move(*parsed));
  }

  asio::awaitable<CheckResult> check() override {
    auto found = co_await find_update();
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::optional<UpdateInfo>();
    const Manifest& m = **found;
    co_return std::optional<UpdateInfo>(UpdateInfo{m.version, m.notes, m.date});
  }

  asio::awaitable<InstallResult> install(InstallProgressFn progress) override {
    if (installing_.exchange(true)) co_return std::unexpected(std::string("update install: an install is already running"));
    auto result = co_await install_once(progress);
    installing_.store(false);
    if (!result) logger()->warn("{}", result.error());
    co_return result;
  }

  std::string current_version() const override { return options_.running_version; }

  void restart() override {
    if (options_.restart) options_.restart();
    else restart_process(options_.executable);
  }

 private:
  // The manifest of a newer version, nothing when there is none; the first endpoint that answers
  // decides.
  asio::awaitable<std::expected<std::optional<Manifest>, std::string>> find_update() {
    if (options_.settings.endpoints.empty()) co_return std::unexpected(std::string("update check: no endpoint"));
    std::string failure;
    for (const std::string& url : options_.settings.endpoints) {
      auto response = co_await clients_.manifests.get(url);
      if (!response) {
        failure = fmt::format("update check: {}: {}", url, response.error().full());
        continue;
      }
      if (response->status() == 204) co_return std::optional<Manifest>();
      if (response->status() < 200 || response->status() > 299) {
        failure = fmt::format("update check: {} answered HTTP {}", url, response->status());
        continue;
      }
      auto body = co_await stream::read_text_limited(*response, max_manifest_bytes, "update manifest");
      if (!body) {
        failure = fmt::format("update check: {}: {}", url, body.error().full());
        continue;
      }
      auto manifest = parse_manifest(*body);
      if (!manifest) co_return std::unexpected(manifest.error().full());
      if (!is_newer_version(manifest->version, options_.running_version)) co_return std::optional<Manifest>();
      co_return std::optional<Manifest>(std::move(*manifest));
    }
    co_return std::unexpected(std::move(failure));
  }

  // The address a file is fetched from and the client for it; fails when the manifest places
  // it on an address of the machine or its networks.
  std::expected<std::pair<std::string, const korvel_parser::HttpClient*>, std::string> file_source(
      const std::string& url) const {
    auto parsed = korvel_parser::url::parse_web_url(url);
    if (!parsed) return std::unexpected(fmt::format("update manifest: {}: {}", url, parsed.error().full()));
    for (const auto& host : trusted_)
      if (same_origin(*parsed, host)) return std::pair(parsed->href(), &clients_.trusted_files);
    if (!stream::is_public_target(*parsed))
      return std::unexpected(fmt::format("update download: {} is not a public address", url));
    return std::pair(parsed->href(), &clients_.public_files);
  }

  asio::awaitable<InstallResult> install_once(const InstallProgressFn& progress) {
    auto key = minisign::parse_public_key(options_.settings.pubkey);
    if (!key) co_return std::unexpected(key.error().full());
    auto found = co_await find_update();
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(std::string("no update available"));
    const Manifest manifest = std::move(**found);
    const PackageFile program{manifest.url, manifest.signature};

    // The executable and its modules are one version: every file is downloaded and checked
    // before any of them is replaced.
    static std::atomic<unsigned> counter{0};
    std::deque<Part> parts;
    auto add = [&](const std::filesystem::path& target, const PackageFile& file) {
      auto temporary = target;
      temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
      parts.emplace_back(target, file, std::move(temporary));
    };
    add(options_.executable, program);
    for (const auto& module : options_.modules) {
      auto name = module.filename().string();
      auto entry = manifest.modules.find(name);
      if (entry == manifest.modules.end())
        co_return std::unexpected(fmt::format("update manifest: no module {} for {}", name, platform_key()));
      add(module, entry->second);
    }
    for (Part& part : parts) {
      auto signature = minisign::parse_signature(part.file.signature);
      if (!signature) co_return std::unexpected(signature.error().full());
      part.signature = std::move(*signature);
      // A file signed by another key is refused before any of its bytes are fetched.
      if (auto trusted = minisign::check_key(*key, part.signature); !trusted)
        co_return std::unexpected(trusted.error().full());
      auto source = file_source(part.file.url);
      if (!source) co_return std::unexpected(std::move(source).error());
      part.source = std::move(source->first);
      part.client = source->second;
      struct stat installed {};
      if (::stat(part.target.c_str(), &installed) != 0)
        co_return std::unexpected(fmt::format("update install: cannot read {}: {}", part.target.string(), os_text(errno)));
      part.mode = installed.st_mode & 07777;
      if (auto failed = part.download.open()) co_return std::unexpected(std::move(*failed));
    }

    // Every answer is asked for first, so that the progress has one total for the whole update.
    std::optional<std::uint64_t> total = 0;
    for (Part& part : parts) {
      auto response = co_await part.client->get(part.source);
      if (!response) co_return std::unexpected(fmt::format("update download: {}", response.error().full()));
      if (response->status() < 200 || response->status() > 299)
        co_return std::unexpected(fmt::format("update download: {} answered HTTP {}", part.file.url, response->status()));
      part.length = content_length(*response);
      total = total && part.length ? std::optional<std::uint64_t>(*total + *part.length) : std::nullopt;
      part.response.emplace(std::move(*response));
    }
    std::uint64_t downloaded = 0;
    std::string piece;
    for (Part& part : parts) {
      for (;;) {
        auto more = co_await part.response->read_chunk_into(piece);
        if (!more) co_return std::unexpected(fmt::format("update download: {}", more.error().full()));
        if (!*more) break;
        if (piece.empty()) continue;
        if (auto failed = part.download.write(piece)) co_return std::unexpected(std::move(*failed));
        part.received += piece.size();
        downloaded += piece.size();
        if (progress && *progress) (*progress)(downloaded, total);
      }
      part.response.reset();
      if (part.length && part.received != *part.length)
        co_return std::unexpected(fmt::format("update download: the package ended after {} of {} bytes", part.received,
                                              *part.length));
      if (auto failed = part.download.finish(part.mode)) co_return std::unexpected(std::move(*failed));
    }

    for (Part& part : parts) {
      if (auto verified = minisign::verify_file(*key, part.signature, part.download.path()); !verified)
        co_return std::unexpected(verified.error().full());
      // The signature says who made the file, not which version it is: a signed older build
      // under a newer manifest would install the old one and be offered the same update again.
      // The manifest's version is newer than the running one (find_update), so the file's is.
      auto version = korvel_platform::file_version(part.download.path());
      if (!version)
        co_return std::unexpected(fmt::format("update install: {}: {}", part.file.url, version.error().full()));
      if (*version != manifest.version)
        co_return std::unexpected(fmt::format("update install: {} is version {}, not the {} the manifest offers",
                                              part.file.url, *version, manifest.version));
    }
    // The modules first: a program that stops between two renames starts as the old
    // executable, which refuses the new modules by their version.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (::rename(part->download.path().c_str(), part->target.c_str()) != 0)
        co_return std::unexpected(fmt::format("update install: cannot replace {}: {}", part->target.string(), os_text(errno)));
      part->download.keep();
    }
    if (int dir = ::open(options_.executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    logger()->info("version {} installed in {}", manifest.version, options_.executable.string());
    co_return InstallResult();
  }

  UpdaterOptions options_;
  UpdateClients clients_;
  std::vector<korvel_parser::url::WebUrl> trusted_;  // the endpoints' origins
  std::atomic<bool> installing_{false};
};

}  // namespace

std::string_view running_version() {
  static_assert(routes::health::version == std::string_view(KORVEL_VERSION_TEXT), "one version for the whole program");
  return korvel_platform::program_version();
}

UpdaterOptions default_updater_options() {
  UpdaterOptions options;
  options.settings = current_updater_settings();
  options.running_version = std::string(running_version());
  std::error_code ec;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return options;
}

korvel_core::Result<std::shared_ptr<UpdateBridge>> make_update_bridge(UpdaterOptions options,
                                                                      korvel_parser::HttpOptions manifests,
                                                                      korvel_parser::HttpOptions packages) {
  using korvel_parser::HttpClient;
  for (auto* http : {&manifests, &packages}) {
    http->low_speed_bytes = stall_bytes_per_second;
    http->low_speed_time = options.stall_time;
  }
  auto manifest_client = HttpClient::create(manifests);
  if (!manifest_client) return std::unexpected(std::move(manifest_client).error());
  auto trusted = HttpClient::create(packages);
  if (!trusted) return std::unexpected(std::move(trusted).error());
  // The address check needs the address really connected to: no proxy between.
  packages.direct = true;
  packages.target_check = [](std::string_view address) { return stream::is_public_address(address); };
  auto checked = HttpClient::create(packages);
  if (!checked) return std::unexpected(std::move(checked).error());

  // What an install that was stopped (a kill, a lost power) left beside the files it replaces.
  std::vector<std::filesystem::path> targets = options.modules;
  targets.push_back(options.executable);
  if (auto removed = korvel_platform::remove_stale_temporaries_of(targets))
    logger()->info("removed {} update downloads left by an earlier run", removed);

  return std::shared_ptr<UpdateBridge>(std::make_shared<ServerUpdateBridge>(
      std::move(options), UpdateClients{std::move(*manifest_client), std::move(*trusted), std::move(*checked)}));
}

void register_update_bridge(state::AppState& state, std::vector<std::filesystem::path> modules,
                            std::function<void()> restart) {
  auto options = default_updater_options();
  options.modules = std::move(modules);
  options.restart = std::move(restart);
  // The manifest is small and comes within the client's usual time limit; a package may take
  // long to come.
  auto packages = korvel_parser::http_client::HttpOptions::defaults();
  packages.timeout = std::chrono::milliseconds(0);
  packages.connect_timeout = std::chrono::seconds(30);
  auto bridge = make_update_bridge(std::move(options), korvel_parser::http_client::HttpOptions::defaults(), packages);
  if (!bridge) {
    logger()->error("no updater: {}", bridge.error().full());
    return;
  }
  state.update_bridge.set(std::move(*bridge));
}

void restart_process(const std::filesystem::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < all.size()) {
    auto end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  logger()->info("restarting {}", executable.string());
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  // The listening socket and every other descriptor of this process would stay open in the new
  // one, which could then not listen on the port.
  ::close_range(3, ~0U, 0);
  ::execv(executable.c_str(), argv.data());
  std::fprintf(stderr, "korvel: restart failed: %s\n", std::strerror(errno));
}

}  // namespace korvel_server::update
