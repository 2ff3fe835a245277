/*
 * Counts the places held by connections and relay sockets under one mutex and refuses new ones
 * past the configured limits. Admission takes a place in the shared State and wraps it in a
 * Ticket, which can take further places for upstream sockets under the same peer. Destroying or
 * overwriting a Ticket gives its place back. Tickets share ownership of State, so they may outlive
 * the ConnectionLimits that issued them.
 */
#include "server/http/connection_limits.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace korvel_server::http {

namespace {

struct KeyHash {
  std::size_t operator()(const PeerKey& key) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, key.data(), 8);
    std::memcpy(&b, key.data() + 8, 8);
    // A mapped IPv4 address starts with eight zero bytes, so `a` is 0 and the hash is just the
    // second half.
    return static_cast<std::size_t>((a * 0x9e3779b97f4a7c15ULL) ^ b);
  }
};

}  // namespace

struct ConnectionLimits::State {
  using Counts = std::unordered_map<PeerKey, std::size_t, KeyHash>;
  ConnectionLimitSettings settings;
  // Held by the callers of take and give_back, which do not lock themselves.
  mutable std::mutex mutex;
  std::size_t total = 0;
  std::size_t off_loopback = 0;
  Counts per_peer;  // connections
  Counts relays;    // upstream sockets

  // Takes one place for `peer`, counted in `counts` against `cap` off the loopback.
  bool take(const PeerKey& peer, bool loopback, Counts& counts, std::size_t cap) {
    if (total >= settings.total) return false;
    if (!loopback) {
      // Capping the reserve keeps the unsigned subtraction below from wrapping: total 8 with
      // reserve 20 gives 8 - 8, so no place off the loopback.
      std::size_t reserve = std::min(settings.loopback_reserve, settings.total);
      if (off_loopback >= settings.total - reserve) return false;
      auto& count = counts[peer];
      if (count >= cap) {
        // The lookup above inserts a zero entry for a new peer; with a cap of 0 it must go again,
        // or refused peers would pile up in the map.
        if (count == 0) counts.erase(peer);
        return false;
      }
      ++count;
      ++off_loopback;
    }
    ++total;
    return true;
  }

  void give_back(const PeerKey& peer, bool loopback, Counts& counts) {
    --total;
    if (loopback) return;
    --off_loopback;
    auto it = counts.find(peer);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  }
};

ConnectionLimitSettings limits_for_descriptors(std::uint64_t descriptor_limit) {
  // Files, SQLite, curl's sockets, the log and the player's pipes need their own descriptors.
  const std::uint64_t others = std::max<std::uint64_t>(128, descriptor_limit / 8);
  // A limit of 1024 sets 128 aside and gives 896 places, 224 of them reserved; a limit of 100 is
  // not above 256 and gives 50.
  std::uint64_t total = descriptor_limit > 2 * others ? descriptor_limit - others : descriptor_limit / 2;
  total = std::clamp<std::uint64_t>(total, 8, 16384);
  ConnectionLimitSettings settings;
  settings.total = static_cast<std::size_t>(total);
  settings.loopback_reserve = static_cast<std::size_t>(std::max<std::uint64_t>(4, std::min<std::uint64_t>(256, total / 4)));
  settings.per_peer = 32;
  return settings;
}

ConnectionLimits::ConnectionLimits(ConnectionLimitSettings settings) : state_(std::make_shared<State>()) {
  state_->settings = settings;
}

ConnectionLimits::~ConnectionLimits() = default;

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admit(const PeerKey& peer, bool loopback) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.take(peer, loopback, s.per_peer, s.settings.per_peer)) return std::nullopt;
  // The temporary Ticket dies while the mutex is still held; the move has emptied it, so its
  // release returns before locking again.
  return Ticket(state_, peer, loopback, false);
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::Ticket::upstream() const {
  if (!state_) return std::nullopt;
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.take(peer_, loopback_, s.relays, s.settings.relays_per_peer)) return std::nullopt;
  return Ticket(state_, peer_, loopback_, true);
}

std::size_t ConnectionLimits::open() const {
  std::lock_guard lock(state_->mutex);
  return state_->total;
}

std::size_t ConnectionLimits::open_off_loopback() const {
  std::lock_guard lock(state_->mutex);
  return state_->off_loopback;
}

ConnectionLimits::Ticket::Ticket(std::shared_ptr<State> state, const PeerKey& peer, bool loopback, bool upstream)
    : state_(std::move(state)), peer_(peer), loopback_(loopback), upstream_(upstream) {}

ConnectionLimits::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::move(other.state_)), peer_(other.peer_), loopback_(other.loopback_), upstream_(other.upstream_) {}

ConnectionLimits::Ticket& ConnectionLimits::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // Gives back the place held so far, which would otherwise stay counted after the overwrite.
    release();
    state_ = std::move(other.state_);
    peer_ = other.peer_;
    loopback_ = other.loopback_;
    upstream_ = other.upstream_;
  }
  return *this;
}

ConnectionLimits::Ticket::~Ticket() { release(); }

void ConnectionLimits::Ticket::release() noexcept {
  if (!state_) return;
  auto& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.give_back(peer_, loopback_, upstream_ ? s.relays : s.per_peer);
  }
  // Outside the lock's scope, since dropping the last reference destroys State and its mutex,
  // which must be unlocked by then.
  state_.reset();
}

}  // namespace korvel_server::http
