// libcurl's multi-socket interface driven by Asio. A context that serves transfers holds one
// engine (a multi handle) per client that has used it; every curl call of an engine happens on
// its context's thread, and waiting coroutines are resumed on their own executors. Callers on no
// serving context use the engines of a shared context on a thread of its own.
#include "parser/net/http_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/log.hpp"

namespace korvel_parser::http_client {

namespace asio = boost::asio;
using korvel_core::Error;
using korvel_core::ErrorKind;

namespace {

// Unread body a streaming reader may leave behind before the transfer pauses. The transfer's
// buffer gets this much room once it holds more than a piece, and it trades storage with the
// reader's piece, so a relayed body is held in two buffers of this size that never regrow.
// Room for two of curl's reads: a paused transfer costs curl a copy of the piece it holds and
// a stalled socket, and with room for one read only a relay paused at nearly every piece
// (measured: a lone stream about a sixth faster, with less processor time per byte).
constexpr std::size_t stream_buffer = 2 * 1024 * 1024;
constexpr std::size_t idle_handles = 64;
// What curl reads from a socket at once (its default is 16 KiB). A page of tens of KiB read
// whole arrives in one read; a body read in pieces (a relayed stream) comes in reads big
// enough that the system calls and hand-offs to its reader cost little beside the bytes.
// Measured: bigger reads slow many small requests in flight down, smaller ones a stream.
constexpr long whole_read_size = 64 * 1024;
constexpr long piece_read_size = 1024 * 1024;
// A whole body is given room for its declared length up to this much at its first byte.
constexpr curl_off_t max_reserve = 16 * 1024 * 1024;
// A plain body (http, no transfer coding, its length in the head) read piece by piece with at
// least this much still to come after its first piece is read from the socket by the engine
// itself, into buffers of `direct_piece` that its reader then takes whole: curl's buffer and
// the copy out of it are skipped. curl does not see such a body to its end, so the connection
// closes after it; a shorter body keeps going through curl and keeps its connection.
// Pieces as big as a streaming reader's room: measured, 1 MiB pieces hand over twice as often,
// and on a loaded machine each hand-over's wake-up costs more than the bytes.
constexpr std::uint64_t direct_min = 8 * 1024 * 1024;
constexpr std::size_t direct_piece = stream_buffer;

std::atomic<std::size_t> active_count{0};

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = korvel_core::log::logger("korvel_parser::http_client");
  return log;
}

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// --- the shared part of a client ------------------------------------------------------------

Share::Share() {
  global_init();
  handle = curl_share_init();
  if (!handle) return;
  curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  });
  curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  });
  for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    curl_share_setopt(handle, CURLSHOPT_SHARE, data);
}

Share::~Share() {
  if (handle) curl_share_cleanup(handle);
}

namespace engine {

namespace {

// Under the transfer's lock: ends it as cancelled unless it has ended already, and hands over
// its reader's wake-up, for the caller to run or drop once the lock is released.
std::move_only_function<void()> end_cancelled(Transfer& t) {
  if (!t.finished) {
    t.finished = true;
    t.failure = Error("request cancelled", ErrorKind::cancelled);
  }
  return std::exchange(t.waiter, nullptr);
}

// One socket curl asked about. A stream socket is watched through an Asio socket whose read
// waits peek at one byte: the reactor keeps the socket registered from the start, and such a
// wait changes nothing in it (a plain wait re-registers the descriptor every time). Other
// descriptors get plain waits.
struct Watch {
  Watch(asio::io_context& io, curl_socket_t fd) : fd(fd), socket(io), descriptor(io) {}
  curl_socket_t fd;
  asio::generic::stream_protocol::socket socket;
  asio::posix::stream_descriptor descriptor;
  bool stream = false;  // watched through `socket`
  bool peek = false;    // read waits peek (a stream socket that has not failed a peek)
  int what = 0;         // what curl wants to know of the socket
  bool reading = false;
  bool writing = false;
  unsigned generation = 0;  // waits of an older generation were cancelled
  bool closed = false;      // no longer ours to watch
  bool ours = false;        // a connection socket: registered until curl closes it
  bool out_registered = false;  // the reactor watches writability (it never stops by itself)
  char peeked = 0;

  void cancel() {
    boost::system::error_code ignored;
    if (stream)
      socket.cancel(ignored);
    else
      descriptor.cancel(ignored);
  }
  void release() {
    boost::system::error_code ignored;
    if (stream) {
      if (socket.is_open()) socket.release(ignored);
    } else if (descriptor.is_open()) {
      descriptor.release();
    }
  }
  boost::system::error_code assign() {
    boost::system::error_code ec;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t type_length = sizeof type;
    stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM &&
             getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (stream) {
      socket.assign(asio::generic::stream_protocol(address.ss_family, SOCK_STREAM), fd, ec);
      peek = !ec;
      if (!ec) return ec;
      stream = false;
    }
    descriptor.assign(fd, ec);
    return ec;
  }
};

}  // namespace

// The engine's own reading of a plain body, on a duplicate of the connection's socket, which
// curl has let go of.
struct DirectRead {
  explicit DirectRead(asio::io_context& io) : socket(io) {}
  void close() {
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  asio::generic::stream_protocol::socket socket;
  std::uint64_t left = 0;  // body bytes still to come from the socket
  std::string fill;        // read, not yet handed to the reader
  bool waiting = false;    // for the socket to become readable
  bool ended = false;      // nothing more is read: the body is complete, or failed
  std::optional<Error> failure;
  char peeked = 0;
};

class Host;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // `kept_running`: the context runs until the program stops it, not until its work is done.
  Engine(asio::io_context& io, Host& host, std::shared_ptr<Share> share, std::uint64_t client, bool kept_running)
      : io_(io), host_(host), share_(std::move(share)), client_(client), kept_running_(kept_running) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.emplace(io_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { stop(); }

  asio::io_context& io() { return io_; }
  Host& host() { return host_; }
  std::uint64_t client() const noexcept { return client_; }

  // Runs `work` on the engine's thread, unless the engine has stopped.
  template <class F>
  void post(F work) {
    std::lock_guard lock(post_mutex_);
    if (stopped_flag_) return;
    asio::post(io_, [self = shared_from_this(), work = std::move(work)]() mutable {
      if (!self->stopped_) work(*self);
    });
  }
  // From now on nothing is posted to the engine.
  void mark_stopped() {
    std::lock_guard lock(post_mutex_);
    stopped_flag_ = true;
  }

  void start(std::shared_ptr<Transfer> t) {
    bool whole;
    {
      std::lock_guard lock(t->mutex);
      if (t->finished) return;  // abandoned before it began
      whole = t->collect_all;
    }
    if (stopped_) {
      finish(t, Error("request cancelled", ErrorKind::cancelled));
      after();
      return;
    }
    t->engine = shared_from_this();
    long read_size = whole ? whole_read_size : piece_read_size;
    bool fresh = false;
    CURL* easy = take_easy(*t, read_size, fresh);
    if (!easy) {
      finish(t, Error("cannot start a transfer", ErrorKind::other));
      after();
      return;
    }
    t->easy = easy;
    configure(*t, fresh, read_size);
    bool kicking = std::exchange(kick_pending_, true);  // going at once below, not in a turn
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    kick_pending_ = kicking;
    if (rc != CURLM_OK) {
      t->easy = nullptr;
      give_back(*t, easy);
      finish(t, Error(curl_multi_strerror(rc), ErrorKind::other));
      after();
      return;
    }
    running_.emplace(easy, std::move(t));
    active_count.fetch_add(1, std::memory_order_relaxed);
    // curl asks for a time-out of zero to get going; going at once saves a turn of the loop.
    on_timeout();
  }

  void abandon(const std::shared_ptr<Transfer>& t) {
    detach(*t);
    finish(t, Error("request cancelled", ErrorKind::cancelled));
    after();
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    if (stopped_) return;
    if (t->direct) return drive_direct(t);
    if (!t->easy) return;
    // Unpausing hands curl's held piece to on_write at once, from inside this call.
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
    after();
  }

  // Ends every transfer (their readers are dropped, not woken: the context is going away) and
  // releases every curl handle and socket watch while the context still exists.
  void stop() {
    if (stopped_) return;
    mark_stopped();
    stopped_ = true;
    std::vector<std::move_only_function<void()>> dropped;
    auto running = std::move(running_);
    running_.clear();
    for (auto t : std::vector(reading_)) {
      end_direct(*t);
      std::lock_guard lock(t->mutex);
      t->paused = false;
      if (auto waiter = end_cancelled(*t)) dropped.push_back(std::move(waiter));
    }
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      active_count.fetch_sub(1, std::memory_order_relaxed);
      t->easy = nullptr;
      curl_slist_free_all(t->header_list);
      t->header_list = nullptr;
      std::lock_guard lock(t->mutex);
      t->paused = false;
      if (auto waiter = end_cancelled(*t)) dropped.push_back(std::move(waiter));
    }
    touched_.clear();
    done_.clear();
    for (const Idle& i : idle_) curl_easy_cleanup(i.easy);
    idle_.clear();
    curl_slist_free_all(plain_headers_);
    plain_headers_ = nullptr;
    // Closes the connections kept alive, through on_close_socket.
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    for (auto& [fd, w] : watches_) {
      stop_waiting(*w);
      w->closed = true;
      w->release();
    }
    watches_.clear();
    timer_.reset();
    // The readers' coroutines end here; whatever they hold goes with them, running_ is gone.
    dropped.clear();
    running.clear();
  }

 private:
  // --- curl's callbacks -------------------------------------------------------------------

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Engine*>(userp);
    if (what != CURL_POLL_REMOVE) {  // the socket a plain body may be read from
      if (auto it = self->running_.find(easy); it != self->running_.end()) it->second->socket = fd;
    }
    if (what == CURL_POLL_REMOVE) {
      auto it = self->watches_.find(fd);
      if (it == self->watches_.end()) return 0;
      // A connection going back to the pool stays registered with the reactor, which saves
      // two system calls per request; curl tells us through on_close_socket when it goes.
      if (it->second->ours)
        self->stop_waiting(*it->second);
      else
        self->forget(it);
      return 0;
    }
    auto& watch = self->watches_[fd];
    if (!watch) watch = self->make_watch(fd, false);
    watch->what = what;
    self->arm(watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Engine*>(userp);
    if (timeout_ms < 0) {
      self->wanted_.reset();
      return 0;
    }
    if (timeout_ms == 0) {
      // "As soon as possible": a posted call costs less than the timer.
      self->wanted_.reset();
      self->kick();
      return 0;
    }
    self->wanted_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->arm_timer();
    return 0;
  }

  // The timer is only ever moved earlier: re-arming costs a system call, curl moves its time-out
  // several times a request, and an early expiry only costs a call into curl that finds nothing
  // due (curl then tells its time-out again; the timer is set for it in any case).
  void arm_timer() {
    if (!wanted_ || !timer_ || (timer_armed_ && timer_->expiry() <= *wanted_)) return;
    timer_armed_ = true;
    timer_->expires_at(*wanted_);
    timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->stopped_) return;
      self->timer_armed_ = false;
      self->on_timeout();
    });
  }

  void kick() {
    if (kick_pending_ || stopped_) return;
    kick_pending_ = true;
    asio::post(io_, [self = shared_from_this()] {
      if (self->stopped_) return;
      self->kick_pending_ = false;
      self->on_timeout();
    });
  }

  void on_timeout() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    after();
    if (!wanted_ || timer_armed_) return;
    // A time already past, by curl's rounding, is given a millisecond rather than a busy loop.
    auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    if (*wanted_ < soon) wanted_ = soon;
    arm_timer();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::size_t n = size * count;
    if (t->head_ready) return n;  // trailers
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t->block.clear();
      return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) {
        t->block.clear();
        return n;
      }
      // A redirect that curl is about to follow is not the answer. When curl does not follow
      // it after all, the head is made final by the first body byte or the end of the transfer.
      bool redirect = code >= 300 && code < 400 && find_header(t->block, "Location");
      if (!redirect) t->engine->make_head(*t);
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->block.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::size_t n = size * count;
    Engine& self = *t->engine;
    if (!t->head_ready) self.make_head(*t);
    bool streaming = false;
    {
      std::lock_guard lock(t->mutex);
      if (t->collect_all) {
        if (!std::exchange(t->sized, true) && t->body.empty()) {
          curl_off_t length = -1;
          curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
          if (length > 0) t->body.reserve(static_cast<std::size_t>(std::min(length, max_reserve)));
        }
      } else {
        // Room for what the reader has not taken is bounded: beyond it curl keeps the piece and
        // the transfer waits until the reader takes what is here.
        if (!t->body.empty() && t->body.size() + n > stream_buffer) {
          t->paused = true;
          return CURL_WRITEFUNC_PAUSE;
        }
        // A second piece into the same buffer gives it its full room at once, so it never
        // regrows; a body of one piece (an image, a playlist) takes only its own size.
        if (!t->body.empty() && t->body.size() + n > t->body.capacity()) t->body.reserve(stream_buffer);
      }
      korvel_core::bytes::append(t->body, {data, n});
      t->delivered += n;
      streaming = !t->collect_all;
    }
    self.touch(*t);
    if (t->repause) curl_easy_pause(t->easy, CURLPAUSE_RECV);  // what it held is coming out
    // curl stops reading the socket at once; what it has read already still comes here.
    if (!std::exchange(t->direct_checked, true) && streaming && self.may_read_directly(*t)) {
      curl_easy_pause(t->easy, CURLPAUSE_RECV);
      self.post([t = t->shared_from_this()](Engine& engine) { engine.start_direct(t); });
    }
    return n;
  }

  static curl_socket_t on_open_socket(void* userp, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->client && t->client->target_check) {
      char text[INET6_ADDRSTRLEN] = {};
      if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      } else if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      } else {
        t->refused_address = "(unknown address family)";
        return CURL_SOCKET_BAD;
      }
      if (!t->client->target_check(text)) {
        t->refused_address = text;
        return CURL_SOCKET_BAD;
      }
    }
    curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    Engine& self = *t->engine;
    if (auto it = self.watches_.find(fd); it != self.watches_.end()) self.forget(it);  // a stale number
    self.watches_.emplace(fd, self.make_watch(fd, true));
    return fd;
  }

  static int on_close_socket(void* clientp, curl_socket_t fd) {
    auto* self = static_cast<Engine*>(clientp);
    if (auto it = self->watches_.find(fd); it != self->watches_.end()) self->forget(it);
    return ::close(fd);
  }

  // --- sockets ------------------------------------------------------------------------------

  std::shared_ptr<Watch> make_watch(curl_socket_t fd, bool ours) {
    auto watch = std::make_shared<Watch>(io_, fd);
    watch->ours = ours;
    if (auto ec = watch->assign()) logger()->error("cannot watch socket {}: {}", fd, ec.message());
    return watch;
  }

  void stop_waiting(Watch& w) {
    w.what = 0;
    if (w.reading || w.writing) w.cancel();
    w.reading = w.writing = false;
    ++w.generation;
  }

  void forget(std::unordered_map<curl_socket_t, std::shared_ptr<Watch>>::iterator it) {
    Watch& w = *it->second;
    stop_waiting(w);
    w.closed = true;
    w.release();
    watches_.erase(it);
  }

  // curl expects level-triggered readiness; the reactor reports edges. A peeking read wait
  // first looks at the socket itself, so data curl left unread is seen at once; a plain wait
  // re-arms the registration, which reports a socket that is ready already.
  void arm(const std::shared_ptr<Watch>& w) {
    if (w->closed) return;
    // Once a descriptor has been waited on for writing, the reactor keeps asking for
    // writability, and every later event wakes it for the (always writable) socket: a wasted
    // turn per event. Registering it afresh when curl no longer wants to write (after
    // connecting, mostly) stops that.
    if (w->out_registered && !(w->what & CURL_POLL_OUT)) {
      int what = w->what;
      stop_waiting(*w);
      w->what = what;
      w->release();
      w->out_registered = false;
      if (auto ec = w->assign()) {
        logger()->error("cannot watch socket {}: {}", w->fd, ec.message());
        return;
      }
    }
    unsigned generation = w->generation;
    if ((w->what & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      auto done = [this, w, generation](boost::system::error_code ec, std::size_t = 0) {
        if (ec == asio::error::operation_aborted || w->closed || generation != w->generation) return;
        // A socket whose peek fails (an error, its end) is readable for curl, which finds out
        // why; later waits on it are plain ones, so a lasting error cannot spin.
        if (ec && w->peek) w->peek = false;
        ready(w, generation, CURL_CSELECT_IN);
      };
      if (w->peek)
        w->socket.async_receive(asio::buffer(&w->peeked, 1), asio::socket_base::message_peek, std::move(done));
      else if (w->stream)
        w->socket.async_wait(asio::socket_base::wait_read, std::move(done));
      else
        w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, std::move(done));
    }
    if ((w->what & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->out_registered = true;
      auto done = [this, w, generation](boost::system::error_code ec) {
        if (ec == asio::error::operation_aborted || w->closed || generation != w->generation) return;
        ready(w, generation, CURL_CSELECT_OUT);
      };
      if (w->stream)
        w->socket.async_wait(asio::socket_base::wait_write, std::move(done));
      else
        w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, std::move(done));
    }
  }

  void ready(const std::shared_ptr<Watch>& w, unsigned, int mask) {
    (mask == CURL_CSELECT_IN ? w->reading : w->writing) = false;
    int running = 0;
    curl_multi_socket_action(multi_, w->fd, mask, &running);
    after();
    arm(w);
  }

  // --- transfers ----------------------------------------------------------------------------

  // Easy handles stay configured for the client between requests (its share, cookie engine,
  // limits, proxy, callbacks), so a request only sets what is its own.
  struct Idle {
    CURL* easy;
    long read_size;  // the receive buffer size it was last given; 0: curl's default
  };

  CURL* take_easy(Transfer& t, long wanted, bool& fresh) {
    fresh = idle_.empty();
    t.read_size = 0;
    if (fresh) return curl_easy_init();
    // One that already reads as much as this transfer will, if there is one.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(), [wanted](const Idle& i) { return i.read_size == wanted; });
    auto chosen = it == idle_.rend() ? std::prev(idle_.end()) : std::prev(it.base());
    Idle idle = *chosen;
    idle_.erase(chosen);
    t.read_size = idle.read_size;
    return idle.easy;
  }

  void give_back(const Transfer& t, CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);  // the transfer's own buffer goes with it
    if (idle_.size() < idle_handles)
      idle_.push_back({easy, t.read_size});
    else
      curl_easy_cleanup(easy);
  }

  void configure(Transfer& t, bool fresh, long read_size) {
    CURL* e = t.easy;
    const auto& client = *t.client;
    if (fresh) {
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_SHARE, share_->handle);
      curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the share's store
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(client.max_redirects));
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      if (client.timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
      if (client.connect_timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
      if (client.low_speed_time.count() > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(client.low_speed_bytes));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.low_speed_time.count()));
      }
      if (client.direct) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
      } else if (client.proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, client.proxy->c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // the given proxy for every host
      }
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open_socket);
      curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
      curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    }
    // curl reallocates its buffer when the size changes, so it is set only then.
    if (read_size != t.read_size) {
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, read_size);
      t.read_size = read_size;
    }
    if (client.env_http_proxy) {
      // For plain http only; anything else keeps curl's own reading of the environment.
      const bool plain_http = t.spec.url.size() > 7 && std::equal(t.spec.url.begin(), t.spec.url.begin() + 7, "http://",
                                                                  [](char a, char b) { return (a | 0x20) == b || a == b; });
      curl_easy_setopt(e, CURLOPT_PROXY, plain_http ? client.env_http_proxy->c_str() : nullptr);
    }
    t.error_buffer[0] = '\0';
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.spec.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_slist* list = nullptr;
    if (t.spec.plain) {
      if (!plain_headers_)
        for (const auto& line : header_lines(client.default_headers))
          plain_headers_ = curl_slist_append(plain_headers_, line.c_str());
      list = plain_headers_;
    } else {
      for (const auto& line : t.spec.header_lines) list = curl_slist_append(list, line.c_str());
      t.header_list = list;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (t.spec.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.spec.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.spec.body->data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    bool standard = t.spec.method == (t.spec.body ? "POST" : "GET");
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, standard ? nullptr : t.spec.method.c_str());
  }

  void make_head(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    t.plain_length.reset();
    if (code >= 200 && code < 300 && !find_header(t.block, "Transfer-Encoding")) {
      if (auto length = find_header(t.block, "Content-Length")) {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
        if (ec == std::errc() && end == length->data() + length->size()) t.plain_length = value;
      }
    }
    {
      std::lock_guard lock(t.mutex);
      t.head.status = static_cast<std::uint16_t>(code);
      t.head.headers = std::move(t.block);
      t.head.url = url ? url : t.spec.url;
      t.head_ready = true;
    }
    t.block.clear();
    if (t.on_head) t.on_head(static_cast<std::uint16_t>(code));
    touch(t);
  }

  // Takes the handle out of curl, if it is still in.
  void detach(Transfer& t) {
    end_direct(t);
    if (!t.easy) return;
    curl_multi_remove_handle(multi_, t.easy);
    if (running_.erase(t.easy)) active_count.fetch_sub(1, std::memory_order_relaxed);
    give_back(t, t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
  }

  // --- plain bodies read past curl -----------------------------------------------------------

  // After the first piece of the body: whether the rest may be read from the socket as it is.
  // Only for a connection of ours to the host itself (no proxy between), over plain HTTP/1, of
  // a client with no deadline for the whole exchange nor a low-speed limit (curl keeps those,
  // and would let them go with the body).
  bool may_read_directly(Transfer& t) {
    if (!t.plain_length || !t.client->direct || t.client->timeout.count() > 0 || t.client->low_speed_time.count() > 0 ||
        t.spec.body || t.spec.method != "GET")
      return false;
    if (*t.plain_length < t.delivered || *t.plain_length - t.delivered < direct_min) return false;
    char* scheme = nullptr;
    long version = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return scheme && std::string_view(scheme).size() == 4 && (scheme[0] | 0x20) == 'h' && (scheme[1] | 0x20) == 't' &&
           (scheme[2] | 0x20) == 't' && (scheme[3] | 0x20) == 'p' &&
           (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) && length >= 0 &&
           static_cast<std::uint64_t>(length) == *t.plain_length;
  }

  // Takes the rest of the body off curl, paused since its first piece. When curl holds bytes
  // it has not handed over, or the socket cannot be had, curl goes on with the body itself.
  void start_direct(const std::shared_ptr<Transfer>& t) {
    if (stopped_ || !t->easy || t->direct) return;
    {
      std::lock_guard lock(t->mutex);
      if (t->finished) return;
    }
    curl_off_t received = -1;
    curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (received >= 0 && static_cast<std::uint64_t>(received) > t->delivered) {
      // curl read on past the pause, in the same turn: what it holds comes out now.
      t->repause = true;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
      t->repause = false;
      curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    }
    curl_socket_t fd = t->socket;
    auto direct = std::make_shared<DirectRead>(io_);
    bool taken = received >= 0 && static_cast<std::uint64_t>(received) == t->delivered && fd != CURL_SOCKET_BAD &&
                 *t->plain_length > t->delivered && is_connection_of(t->easy, fd) &&
                 assign_duplicate(direct->socket, fd);
    if (!taken) {
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
      after();
      return;
    }
    direct->left = *t->plain_length - t->delivered;
    t->direct = std::move(direct);
    // curl is done with it: even paused it reads a socket it is told is readable. Its handle
    // goes back and it closes its descriptor; the duplicate keeps the connection open. The
    // transfer still counts as in flight until its body ends.
    CURL* easy = std::exchange(t->easy, nullptr);
    curl_multi_remove_handle(multi_, easy);
    running_.erase(easy);
    give_back(*t, easy);
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;
    reading_.push_back(t);
    drive_direct(t);
  }

  // Whether `fd` is the connection curl says the transfer uses: both ends' ports match.
  static bool is_connection_of(CURL* easy, curl_socket_t fd) {
    long local_port = 0, peer_port = 0;
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peer_port);
    auto port_of = [](const sockaddr_storage& address) -> long {
      if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
      if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
      return -1;
    };
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 && local_port > 0 &&
           port_of(local) == local_port && port_of(peer) == peer_port;
  }

  static bool assign_duplicate(asio::generic::stream_protocol::socket& socket, curl_socket_t fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    boost::system::error_code ec;
    socket.assign(asio::generic::stream_protocol(address.ss_family, SOCK_STREAM), copy, ec);
    if (ec) ::close(copy);
    return !ec;
  }

  void drive_direct(const std::shared_ptr<Transfer>& t) {
    bool ended = pump(t);
    after();
    if (ended) end_direct(*t);
  }

  // Reads what the socket has and hands it over whenever the reader has taken the last piece;
  // true once the body is complete or failed (and the reader told).
  bool pump(const std::shared_ptr<Transfer>& t) {
    DirectRead& d = *t->direct;
    for (;;) {
      bool progress = false;
      if (!d.ended && d.fill.size() < direct_piece) progress = read_some(t, d);
      bool full = d.fill.size() >= direct_piece;
      bool handed = false;
      {
        std::lock_guard lock(t->mutex);
        if (t->finished) return false;  // abandoned meanwhile
        if (!d.fill.empty()) {
          if (t->body.empty()) {
            t->body.swap(d.fill);
            d.fill.clear();
            handed = true;
          } else if (t->collect_all) {
            korvel_core::bytes::append(t->body, d.fill);
            d.fill.clear();
            handed = true;
          } else {
            t->paused = true;  // the reader resumes this once it takes what is there
          }
        }
      }
      if (handed) touch(*t);
      if (d.ended && d.fill.empty()) {
        finish(t, std::move(d.failure));
        return true;
      }
      if (handed && !d.ended) continue;
      if (!progress || full) return false;
    }
  }

  // One read into the fill buffer; false when nothing came (a wait is set, or it ended).
  bool read_some(const std::shared_ptr<Transfer>& t, DirectRead& d) {
    if (d.fill.capacity() < direct_piece) d.fill.reserve(direct_piece);
    const std::size_t old = d.fill.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(direct_piece - old, d.left));
    ssize_t got = 0;
    int error = 0;
    d.fill.resize_and_overwrite(old + want, [&](char* data, std::size_t) {
      got = ::recv(d.socket.native_handle(), data + old, want, MSG_DONTWAIT);
      if (got < 0) error = errno;
      return old + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got > 0) {
      d.left -= static_cast<std::uint64_t>(got);
      t->delivered += static_cast<std::uint64_t>(got);
      if (d.left == 0) d.ended = true;
      return true;
    }
    if (got == 0) {
      d.ended = true;
      d.failure = Error(fmt::format("transfer closed with {} bytes remaining to read", d.left), ErrorKind::io);
    } else if (error == EINTR) {
      return true;
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      wait_readable(t);
    } else {
      d.ended = true;
      d.failure = Error(fmt::format("Recv failure: {}", std::strerror(error)), ErrorKind::io);
    }
    return false;
  }

  void wait_readable(const std::shared_ptr<Transfer>& t) {
    DirectRead& d = *t->direct;
    if (d.waiting) return;
    d.waiting = true;
    d.socket.async_receive(asio::buffer(&d.peeked, 1), asio::socket_base::message_peek,
                           [self = shared_from_this(), t, read = t->direct](boost::system::error_code ec, std::size_t) {
                             read->waiting = false;
                             if (ec == asio::error::operation_aborted || self->stopped_ || t->direct != read) return;
                             self->drive_direct(t);
                           });
  }

  void end_direct(Transfer& t) {
    if (!t.direct) return;
    t.direct->close();
    t.direct.reset();
    std::erase_if(reading_, [&t](const std::shared_ptr<Transfer>& r) { return r.get() == &t; });
    active_count.fetch_sub(1, std::memory_order_relaxed);
  }

  Error transfer_error(const Transfer& t, CURLcode code) {
    if (!t.refused_address.empty() && code == CURLE_COULDNT_CONNECT)
      return Error(fmt::format("connection to {} not allowed: not a public address", t.refused_address));
    std::string text = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ErrorKind kind = ErrorKind::other;
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: kind = ErrorKind::timeout; break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR: kind = ErrorKind::connect; break;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE: kind = ErrorKind::io; break;
      default: break;
    }
    return Error(std::move(text), kind);
  }

  void finish(const std::shared_ptr<Transfer>& t, std::optional<Error> failure) {
    {
      std::lock_guard lock(t->mutex);
      if (t->finished) return;
      t->finished = true;
      t->failure = std::move(failure);
    }
    touch(*t);
  }

  // Marks the transfers curl has finished; their handles are taken out in `after`.
  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running_.find(msg->easy_handle);
      if (it == running_.end()) continue;
      done_.emplace_back(it->second, msg->data.result);
    }
    for (const auto& [t, code] : done_) {
      if (code == CURLE_OK && !t->head_ready) make_head(*t);
      std::optional<Error> failure;
      if (code != CURLE_OK) failure = transfer_error(*t, code);
      finish(t, std::move(failure));
    }
  }

  void touch(Transfer& t) {
    if (t.queued) return;
    t.queued = true;
    touched_.push_back(t.shared_from_this());
  }

  // After every call into curl: finished transfers, then the readers whose wait is over.
  void after() {
    if (stopped_) return;
    collect_done();
    auto touched = std::move(touched_);
    touched_.clear();
    for (const auto& t : touched) {
      t->queued = false;
      std::move_only_function<void()> waiter;
      {
        std::lock_guard lock(t->mutex);
        if (t->waiter && t->satisfied(t->want)) {
          waiter = std::move(t->waiter);
          t->waiter = nullptr;
        }
      }
      if (waiter) waiter();
    }
    // Readers are on their way; the handles of finished transfers go back meanwhile.
    auto done = std::move(done_);
    done_.clear();
    for (const auto& [t, code] : done) detach(*t);
    // An idle engine leaves nothing pending on a context run until its work is done (a tool's,
    // a test's), which a time-out no transfer needs would hold. A context kept running keeps
    // the timer: curl sets a time-out for every request, later than the one left, and moving
    // the timer costs a system call (and a virtual machine's exit to reprogram its clock).
    if (running_.empty() && timer_armed_ && !kept_running_) {
      timer_->cancel();
      timer_armed_ = false;
      wanted_.reset();
    }
  }

  asio::io_context& io_;
  Host& host_;
  std::shared_ptr<Share> share_;
  std::uint64_t client_;
  bool kept_running_;
  CURLM* multi_ = nullptr;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  std::vector<std::shared_ptr<Transfer>> reading_;  // bodies read past curl
  std::vector<std::shared_ptr<Transfer>> touched_;
  std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>> done_;
  std::vector<Idle> idle_;
  curl_slist* plain_headers_ = nullptr;  // the header list of every request without extras
  bool kick_pending_ = false;
  bool timer_armed_ = false;
  bool stopped_ = false;  // the engine's thread's view
  std::optional<std::chrono::steady_clock::time_point> wanted_;  // when curl wants to be called
  std::mutex post_mutex_;
  bool stopped_flag_ = false;  // under post_mutex_: other threads' view
};

// Serving contexts that run and end together, and the one among them that runs a transfer
// kept beside its caller. Fixed once made; no context of it shuts down while another still
// runs, so a member reaches the others' contexts safely.
struct Group {
  Host* beside = nullptr;
  std::atomic<bool> closing{false};  // one of them is shutting down: nothing new goes across
  // A transfer beside its caller keeps two threads busy, which pays for one at a time: more
  // would share the one thread, or take cores that others' connections need.
  std::atomic<bool> taken{false};
};

// The place beside the caller, held by a transfer while its state lives.
struct BesideSeat {
  explicit BesideSeat(std::shared_ptr<Group> group) : group(std::move(group)) {}
  ~BesideSeat() { group->taken.store(false, std::memory_order_release); }
  BesideSeat(const BesideSeat&) = delete;
  BesideSeat& operator=(const BesideSeat&) = delete;
  std::shared_ptr<Group> group;
};

// The engines of one serving context, as a service of it: they stop when it shuts down, before
// any of its other services (the reactor, the timers) go.
class Host final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Host(asio::io_context& io) : asio::execution_context::service(io), io_(io) {
    // The services our sockets and timers use come first, so that they are shut down after
    // this one (the newest is shut down first).
    asio::steady_timer timer(io);
    asio::generic::stream_protocol::socket socket(io);
    asio::posix::stream_descriptor descriptor(io);
  }

  asio::io_context& io() { return io_; }

  void join(std::shared_ptr<Group> group) {
    group_ = std::move(group);
    kept_running_ = true;
  }

  // The context runs until the program stops it, not until its work is done (a server's, the
  // shared one). Before its first transfer.
  void keep_running() noexcept { kept_running_ = true; }

  // For a transfer of a client that keeps its transfers beside the caller: the context of this
  // host's group to run it, with the place taken for it; null to run it here.
  Host* beside(Transfer& t) const {
    if (!group_ || !group_->beside || group_->beside == this || group_->closing.load(std::memory_order_acquire))
      return nullptr;
    if (group_->taken.exchange(true, std::memory_order_acq_rel)) return nullptr;
    t.beside_seat = std::make_shared<BesideSeat>(group_);
    return group_->beside;
  }

  // On the context's thread.
  std::shared_ptr<Engine> engine_for(const HttpClient::Core& core) {
    if (stopped_) return nullptr;
    auto& engine = engines_[core.id];
    if (!engine) {
      engine = std::make_shared<Engine>(io_, *this, core.share, core.id, kept_running_);
      std::lock_guard lock(core.engines_mutex);
      std::erase_if(core.engines, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
      core.engines.push_back(engine);
    }
    return engine;
  }

  // On the context's thread: the client has gone.
  void forget(std::uint64_t client) {
    auto it = engines_.find(client);
    if (it == engines_.end()) return;
    auto engine = std::move(it->second);
    engines_.erase(it);
    engine->stop();
  }

  void shutdown() override {
    if (group_) group_->closing.store(true, std::memory_order_release);
    stopped_ = true;
    auto engines = std::move(engines_);
    engines_.clear();
    for (auto& [client, engine] : engines) engine->mark_stopped();
    for (auto& [client, engine] : engines) engine->stop();
  }

 private:
  asio::io_context& io_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Engine>> engines_;
  bool stopped_ = false;
  bool kept_running_ = false;
  std::shared_ptr<Group> group_;
};

namespace {

// The context for callers on no serving context, with its thread. Never destroyed: clients
// held in static objects may still use it while the process ends.
struct SharedContext {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  Host& host = [this]() -> Host& {
    Host& h = asio::use_service<Host>(io);
    h.keep_running();
    return h;
  }();
};

Host& shared_host() {
  static SharedContext* shared = [] {
    auto* created = new SharedContext();
    std::thread([created] {
      pthread_setname_np(pthread_self(), "korvel-http");
      created->io.run();
    }).detach();
    return created;
  }();
  return shared->host;
}

// A context made for one thread (a concurrency hint of 1) is run by one thread at a time, so
// its transfers can run on it: that saves two hops between threads, and their wake-ups, per
// request. Others may be run by several threads at once, which a multi handle cannot bear.
bool run_by_one_thread(asio::io_context& context) {
  return asio::use_service<asio::detail::scheduler>(context).concurrency_hint() == 1;
}

// The context the handler's coroutine runs on in this thread, when it serves transfers or is
// made for one thread (it serves them from now on), else null.
template <class Target, class Executor>
Host* local_host_of(const Executor& executor) {
  const auto* ex = executor.template target<Target>();
  if (!ex || !ex->running_in_this_thread()) return nullptr;
  asio::io_context& context = asio::query(*ex, asio::execution::context);
  if (!asio::has_service<Host>(context) && !run_by_one_thread(context)) return nullptr;
  return &asio::use_service<Host>(context);
}

using TrackedExecutor = decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                               asio::execution::outstanding_work.tracked));

template <class Executor>
Host* local_host(const Executor& executor) {
  if (Host* host = local_host_of<asio::io_context::executor_type>(executor)) return host;
  return local_host_of<TrackedExecutor>(executor);
}

void start_on(Host& host, std::shared_ptr<Transfer> t) {
  auto engine = host.engine_for(*t->client);
  if (engine) return engine->start(std::move(t));
  // The context is shutting down.
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lock(t->mutex);
    if (t->finished) return;
    waiter = end_cancelled(*t);
  }
  if (waiter) waiter();
}

// Runs `work` with the transfer's engine on that engine's thread.
template <class F>
void on_engine(std::shared_ptr<Transfer> t, F work) {
  asio::io_context* io = t->io;
  if (!io) return;
  asio::post(*io, [t = std::move(t), work = std::move(work)]() mutable {
    if (t->engine) work(*t->engine, t);
  });
}

// A start posted to another context. Should that context go before running it, the transfer
// ends as cancelled and its reader is dropped with it (nothing runs any more to resume it), so
// that the reader and the transfer, which hold each other, do not outlive the contexts.
struct PostedStart {
  explicit PostedStart(std::shared_ptr<Transfer> t) : t(std::move(t)) {}
  PostedStart(PostedStart&&) noexcept = default;
  PostedStart& operator=(PostedStart&&) = delete;
  ~PostedStart() {
    if (!t) return;
    std::move_only_function<void()> dropped;  // goes after the lock is released
    std::lock_guard lock(t->mutex);
    dropped = end_cancelled(*t);
  }
  std::shared_ptr<Transfer> t;
};

void post_start(Host& host, std::shared_ptr<Transfer> t) {
  asio::post(host.io(), [&host, start = PostedStart(std::move(t))]() mutable { start_on(host, std::move(start.t)); });
}

template <class Handler>
void initiate_wait(Handler handler, std::shared_ptr<Transfer> t, Want want, bool start) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto executor = asio::get_associated_executor(handler, shared_host().io().get_executor());
  Host* host = nullptr;
  bool here = false;  // started at once on the caller's own context, else by a post below
  if (start) {
    host = local_host(executor);
    here = host != nullptr;
    if (host && t->client->beside_caller) {
      if (Host* other = host->beside(*t)) {
        host = other;
        here = false;
      }
    }
    if (!host) host = &shared_host();
    t->io = &host->io();
  }
  if (slot.is_connected()) {
    slot.assign([t](asio::cancellation_type) {
      on_engine(t, [](Engine& engine, const std::shared_ptr<Transfer>& t) { engine.abandon(t); });
    });
  }
  {
    std::unique_lock lock(t->mutex);
    if (!t->satisfied(want)) {
      t->want = want;
      t->waiter = [handler = std::move(handler), work = asio::make_work_guard(executor), slot]() mutable {
        auto ex = work.get_executor();
        asio::post(ex, [handler = std::move(handler), work = std::move(work), slot]() mutable {
          if (slot.is_connected()) slot.clear();
          std::move(handler)();
        });
      };
      lock.unlock();
      if (start) {
        if (here)
          start_on(*host, std::move(t));
        else
          post_start(*host, std::move(t));
      }
      return;
    }
  }
  if (slot.is_connected()) slot.clear();
  asio::post(executor, std::move(handler));
}

}  // namespace

asio::io_context& context() { return shared_host().io(); }

void abandon(std::shared_ptr<Transfer> t) {
  on_engine(std::move(t), [](Engine& engine, const std::shared_ptr<Transfer>& t) { engine.abandon(t); });
}

void resume(std::shared_ptr<Transfer> t) {
  if (t->io && t->io->get_executor().running_in_this_thread()) {
    if (t->engine) t->engine->resume(t);
    return;
  }
  on_engine(std::move(t), [](Engine& engine, const std::shared_ptr<Transfer>& t) { engine.resume(t); });
}

void release_client(const HttpClient::Core& core) {
  std::vector<std::weak_ptr<Engine>> engines;
  {
    std::lock_guard lock(core.engines_mutex);
    engines = std::move(core.engines);
  }
  for (auto& weak : engines)
    if (auto engine = weak.lock()) engine->post([](Engine& e) { e.host().forget(e.client()); });
}

asio::awaitable<void> wait_for(std::shared_ptr<Transfer> t, Want want, bool start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [](auto handler, std::shared_ptr<Transfer> t, Want want, bool start) {
        initiate_wait(std::move(handler), std::move(t), want, start);
      },
      asio::use_awaitable, std::move(t), want, start);
}

}  // namespace engine

std::size_t active_transfers() noexcept { return active_count.load(std::memory_order_relaxed); }

void serve_transfers(asio::io_context& context) { asio::use_service<engine::Host>(context); }

void serve_transfers(std::span<asio::io_context* const> contexts, asio::io_context& beside) {
  auto group = std::make_shared<engine::Group>();
  group->beside = &asio::use_service<engine::Host>(beside);
  group->beside->join(group);
  for (asio::io_context* context : contexts) asio::use_service<engine::Host>(*context).join(group);
}

}  // namespace korvel_parser::http_client
