#include "server/update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"
#include "parser/net/http_client.hpp"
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
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  std::optional<std::string> open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return fmt::format("update download: cannot create {}: {}", path_.string(), os_text(errno));
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<std::string> finish(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) return fmt::format("update install: cannot set the mode of {}: {}", path_.string(), os_text(errno));
    if (::fsync(fd_) != 0) return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fmt::format("update download: cannot write {}: {}", path_.string(), os_text(errno));
    return std::nullopt;
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

class ServerUpdateBridge final : public UpdateBridge {
 public:
  ServerUpdateBridge(UpdaterOptions options, std::shared_ptr<const korvel_parser::HttpClient> client)
      : options_(std::move(options)), client_(std::move(client)) {}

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
      auto response = co_await client_->get(url);
      if (!response) {
        failure = fmt::format("update check: {}: {}", url, response.error().full());
        continue;
      }
      if (response->status() == 204) co_return std::optional<Manifest>();
      if (response->status() < 200 || response->status() > 299) {
        failure = fmt::format("update check: {} answered HTTP {}", url, response->status());
        continue;
      }
      auto body = co_await response->read_all();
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

  asio::awaitable<InstallResult> install_once(const InstallProgressFn& progress) {
    auto key = minisign::parse_public_key(options_.settings.pubkey);
    if (!key) co_return std::unexpected(key.error().full());
    auto found = co_await find_update();
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(std::string("no update available"));
    const Manifest manifest = std::move(**found);
    auto signature = minisign::parse_signature(manifest.signature);
    if (!signature) co_return std::unexpected(signature.error().full());

    struct stat installed {};
    if (::stat(options_.executable.c_str(), &installed) != 0)
      co_return std::unexpected(fmt::format("update install: cannot read {}: {}", options_.executable.string(), os_text(errno)));

    static std::atomic<unsigned> counter{0};
    auto temporary = options_.executable;
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    Download download(temporary);
    if (auto failed = download.open()) co_return std::unexpected(std::move(*failed));

    auto response = co_await client_->get(manifest.url);
    if (!response) co_return std::unexpected(fmt::format("update download: {}", response.error().full()));
    if (response->status() < 200 || response->status() > 299)
      co_return std::unexpected(fmt::format("update download: {} answered HTTP {}", manifest.url, response->status()));
    const auto total = content_length(*response);
    std::uint64_t downloaded = 0;
    std::string piece;
    for (;;) {
      auto more = co_await response->read_chunk_into(piece);
      if (!more) co_return std::unexpected(fmt::format("update download: {}", more.error().full()));
      if (!*more) break;
      if (piece.empty()) continue;
      if (auto failed = download.write(piece)) co_return std::unexpected(std::move(*failed));
      downloaded += piece.size();
      if (progress && *progress) (*progress)(downloaded, total);
    }
    if (total && downloaded != *total)
      co_return std::unexpected(fmt::format("update download: the package ended after {} of {} bytes", downloaded, *total));
    if (auto failed = download.finish(installed.st_mode & 07777)) co_return std::unexpected(std::move(*failed));

    if (auto verified = minisign::verify_file(*key, *signature, download.path()); !verified)
      co_return std::unexpected(verified.error().full());
    if (::rename(download.path().c_str(), options_.executable.c_str()) != 0)
      co_return std::unexpected(fmt::format("update install: cannot replace {}: {}", options_.executable.string(), os_text(errno)));
    download.keep();
    if (int dir = ::open(options_.executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    logger()->info("version {} installed in {}", manifest.version, options_.executable.string());
    co_return InstallResult();
  }

  UpdaterOptions options_;
  std::shared_ptr<const korvel_parser::HttpClient> client_;
  std::atomic<bool> installing_{false};
};

}  // namespace

std::string_view running_version() {
  // One text in the program's data, read from there at run time: the process test makes a copy
  // of the program that reports a newer version by changing these bytes.
  static const char text[] = "0.2.7";
  static_assert(routes::health::version == std::string_view("0.2.7"), "one version for the whole program");
  return text;
}

UpdaterOptions default_updater_options() {
  UpdaterOptions options;
  options.settings = current_updater_settings();
  options.running_version = std::string(running_version());
  std::error_code ec;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return options;
}

std::shared_ptr<UpdateBridge> make_update_bridge(UpdaterOptions options,
                                                 std::shared_ptr<const korvel_parser::HttpClient> client) {
  return std::make_shared<ServerUpdateBridge>(std::move(options), std::move(client));
}

void register_update_bridge(state::AppState& state, std::function<void()> restart) {
  auto options = default_updater_options();
  options.restart = std::move(restart);
  auto http = korvel_parser::http_client::HttpOptions::defaults();
  http.timeout = std::chrono::milliseconds(0);
  http.connect_timeout = std::chrono::seconds(30);
  auto client = korvel_parser::http_client::HttpClient::create(http);
  if (!client) {
    logger()->error("no updater: {}", client.error().full());
    return;
  }
  state.update_bridge.set(make_update_bridge(std::move(options), std::make_shared<const korvel_parser::HttpClient>(std::move(*client))));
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
