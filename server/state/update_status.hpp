// What the update routes know about an update, and the slot type of the shell's updater.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
};

// The desktop shell's updater as the server reaches it; the shell implements it and stores one
// in the state. Safe to call from any thread.
class UpdateBridge {
 public:
  virtual ~UpdateBridge() = default;
};

}  // namespace korvel_server::update
