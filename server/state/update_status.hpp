// What the update routes know about an update, and the slot type of the shell's updater.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvel_server::update {

// An update found by a check.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

struct UpdateProgress {
  std::string stage;  // empty until an install starts
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
};

struct UpdateStatus {
  UpdateProgress progress;
  std::optional<UpdateInfo> info;  // found by the last successful check
  // An accepted install has not ended yet. A check meanwhile changes the stage, so the stage
  // alone cannot tell.
  bool installing = false;
};

// Called from any thread with the bytes of the download received so far and the length the
// server announced; must return quickly.
using InstallProgressFn = std::shared_ptr<const std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>>;

// Failures are texts, as the page shows them.
using CheckResult = std::expected<std::optional<UpdateInfo>, std::string>;
using InstallResult = std::expected<void, std::string>;

// The updater as the server reaches it; the desktop shell stores one in the state. Safe to call
// from any thread; the caller keeps its handle until an operation it started has ended.
class UpdateBridge {
 public:
  virtual ~UpdateBridge() = default;
  // A newer version, or nothing when there is none.
  virtual boost::asio::awaitable<CheckResult> check() = 0;
  // Finds the update again, downloads it (reporting progress) and installs it.
  virtual boost::asio::awaitable<InstallResult> install(InstallProgressFn progress) = 0;
  // The running version ("0.2.7").
  virtual std::string current_version() const = 0;
  // Starts the program again; does not come back when it can do that.
  virtual void restart() = 0;
};

}  // namespace korvel_server::update
