// How many connections the server holds at once, and how many upstream sockets its relays hold
// besides (each one a descriptor too): a peer on the local network must not be able to use up
// the process's descriptors and lock the page itself out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvel_server::http {

// Upstream sockets that the relays of one address off the loopback may hold at once: a casting
// receiver plays one stream, a few requests at a time.
inline constexpr std::size_t relays_per_peer_limit = 8;

struct ConnectionLimitSettings {
  std::size_t total = 0;             // every connection and upstream socket at once
  std::size_t per_peer = 0;          // connections from one address off the loopback
  std::size_t loopback_reserve = 0;  // of `total`, kept free for loopback clients
  std::size_t relays_per_peer = relays_per_peer_limit;  // upstream sockets for one such address
};

// The limits for a descriptor limit: room left for files, the database and outside requests, a
// reserve for the page on the loopback, 32 connections and 8 relays per peer off the loopback.
ConnectionLimitSettings limits_for_descriptors(std::uint64_t descriptor_limit);

// An IPv6 address, IPv4 ones in their mapped form.
using PeerKey = std::array<unsigned char, 16>;

class ConnectionLimits {
 public:
  explicit ConnectionLimits(ConnectionLimitSettings settings);
  ~ConnectionLimits();
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  struct State;

  // One admitted connection's place, or one upstream socket's; giving it back (destroying it)
  // frees the place.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept;
    Ticket& operator=(Ticket&&) noexcept;
    ~Ticket();

    // A place for an upstream socket that a request on this connection opens (a relay), or
    // nothing when it would go past a limit: it counts in the total as a connection does, and
    // off the loopback against the reserve and the peer's relays.
    std::optional<Ticket> upstream() const;

   private:
    friend class ConnectionLimits;
    Ticket(std::shared_ptr<State> state, const PeerKey& peer, bool loopback, bool upstream);
    void release() noexcept;
    std::shared_ptr<State> state_;
    PeerKey peer_{};
    bool loopback_ = true;
    bool upstream_ = false;
  };

  // A place for a new connection from `peer`, or nothing when it would go past a limit.
  std::optional<Ticket> admit(const PeerKey& peer, bool loopback);

  // Places held now (connections and upstream sockets), all and for peers off the loopback.
  std::size_t open() const;
  std::size_t open_off_loopback() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel_server::http
