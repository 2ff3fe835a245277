// How many connections the server holds at once: a peer on the local network must not be able to
// use up the process's descriptors and lock the page itself out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvel_server::http {

struct ConnectionLimitSettings {
  std::size_t total = 0;             // every connection at once
  std::size_t per_peer = 0;          // from one address off the loopback
  std::size_t loopback_reserve = 0;  // of `total`, kept free for loopback clients
};

// The limits for a descriptor limit: room left for files, the database and outside requests, a
// reserve for the page on the loopback, and 32 connections per peer off the loopback.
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

  // One admitted connection's place; giving it back (destroying it) frees the place.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept;
    Ticket& operator=(Ticket&&) noexcept;
    ~Ticket();

   private:
    friend class ConnectionLimits;
    Ticket(std::shared_ptr<State> state, const PeerKey& peer, bool loopback);
    void release() noexcept;
    std::shared_ptr<State> state_;
    PeerKey peer_{};
    bool loopback_ = true;
  };

  // A place for a new connection from `peer`, or nothing when it would go past a limit.
  std::optional<Ticket> admit(const PeerKey& peer, bool loopback);

  // Connections held now, all and from off the loopback.
  std::size_t open() const;
  std::size_t open_off_loopback() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel_server::http
