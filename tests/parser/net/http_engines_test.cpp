// The client on contexts that serve their own transfers: a request runs on its caller's thread
// (or, for a client that asks it, on the context beside its caller's), a connection never
// passes between clients, a slow reader holds the transfer back, and contexts can go away while
// transfers run.
#include "parser/net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace korvel_parser::http_client;
using namespace std::chrono_literals;
using korvel_test::eventually;
using korvel_test_http::make_client;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using korvel_core::ErrorKind;
using testing::HasSubstr;

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A context that serves transfers, run by a thread of its own, as a server worker is.
class ServingThread {
 public:
  ServingThread() {
    serve_transfers(io_);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "serving");
      io_.run();
    });
  }
  ~ServingThread() { stop(); }

  asio::io_context& io() { return io_; }
  void stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(io_, std::move(op), asio::use_future).get();
  }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// Workers that serve transfers as one group with the context beside them, as a server's do,
// each run by a thread of its own ("worker", "beside"). They stop together, then shut down,
// and only then go. `run_beside` false leaves the context beside unrun: what is posted to it
// waits there until the group goes.
class ServingGroup {
 public:
  explicit ServingGroup(std::size_t workers, bool run_beside = true) {
    std::vector<asio::io_context*> serving;
    for (std::size_t i = 0; i <= workers; ++i) {
      contexts_.push_back(std::make_unique<Context>());
      guards_.emplace_back(contexts_.back()->get_executor());
      if (i < workers) serving.push_back(contexts_.back().get());
    }
    serve_transfers(serving, *contexts_.back());
    for (std::size_t i = 0; i <= workers; ++i) {
      if (i == workers && !run_beside) break;
      threads_.emplace_back([ctx = contexts_[i].get(), name = i < workers ? "worker" : "beside"] {
        pthread_setname_np(pthread_self(), name);
        ctx->run();
      });
    }
  }
  ~ServingGroup() {
    stop();
    for (auto& c : contexts_) c->shutdown();
    contexts_.clear();
  }

  asio::io_context& worker(std::size_t i) { return *contexts_[i]; }
  void stop() {
    guards_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  template <class T>
  T run(std::size_t i, asio::awaitable<T> op) {
    return asio::co_spawn(worker(i), std::move(op), asio::use_future).get();
  }

 private:
  struct Context final : asio::io_context {
    Context() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

// Notes the names of the threads a client's transfers connect from.
struct ThreadNames {
  std::mutex mutex;
  std::vector<std::string> names;

  TargetCheck check() {
    return [this](std::string_view) {
      std::lock_guard lock(mutex);
      names.push_back(thread_name());
      return true;
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(names, {});
  }
};

asio::awaitable<Result<std::string>> read_all_of(Response response) { co_return co_await response.read_all(); }

asio::awaitable<void> pause_until(const std::atomic<bool>& flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!flag.load()) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// --- where a request runs ----------------------------------------------------------------------

TEST(HttpEngines, RequestsFromSeveralServingThreadsRunOnTheirCallersThreads) {
  FixtureServer server("127.0.0.1", 0, 4);
  server.on("GET", "/n/*", [](const korvel_test::FixtureRequest& r) {
    auto res = FixtureResponse::text(r.path.substr(3));
    res.delay = 5ms;
    return res;
  });
  // The check runs where the transfer runs: it tells the threads apart.
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> checks;
    std::set<std::string> names;
  };
  auto seen = std::make_shared<Seen>();
  HttpOptions options = HttpOptions::defaults();
  options.target_check = [seen](std::string_view) {
    std::lock_guard lock(seen->mutex);
    seen->checks.insert(std::this_thread::get_id());
    seen->names.insert(thread_name());
    return true;
  };
  auto client = make_client(options);  // one client for every thread, as the server has

  constexpr int threads = 4, per_thread = 40;
  std::vector<std::unique_ptr<ServingThread>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<ServingThread>());
  std::atomic<int> good{0}, wrong_thread{0};
  std::set<std::thread::id> worker_ids;
  std::vector<std::future<void>> done;
  for (int w = 0; w < threads; ++w) {
    for (int i = 0; i < per_thread; ++i) {
      std::string id = std::to_string(w * 1000 + i);
      auto op = [&, client, url = server.base_url() + "/n/" + id, id]() -> asio::awaitable<void> {
        auto before = std::this_thread::get_id();
        auto text = co_await client.get_text(url);
        if (std::this_thread::get_id() != before) ++wrong_thread;
        if (text && *text == id) ++good;
      };
      done.push_back(asio::co_spawn(workers[w]->io(), op, asio::use_future));
    }
  }
  for (auto& d : done) d.get();
  for (auto& w : workers) {
    auto id = asio::co_spawn(w->io(), []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
                             asio::use_future);
    worker_ids.insert(id.get());
  }
  EXPECT_EQ(good.load(), threads * per_thread);
  EXPECT_EQ(wrong_thread.load(), 0);
  std::lock_guard lock(seen->mutex);
  // Every thread opened connections of its own, and no other thread did.
  EXPECT_EQ(seen->checks, worker_ids);
  EXPECT_THAT(seen->names, testing::ElementsAre("serving"));
}

TEST(HttpEngines, EitherExecutorOfAServingContextRunsItsTransfers) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));
  ThreadNames seen;
  HttpOptions options = HttpOptions::defaults();
  options.target_check = seen.check();
  std::string url = server.base_url() + "/";
  ServingThread serving;
  auto plain = serving.io().get_executor();
  auto tracked = asio::require(plain, asio::execution::outstanding_work.tracked);
  // A fresh client each time, so that each request opens (and checks) a connection.
  auto a = asio::co_spawn(plain, make_client(options).get_text(url), asio::use_future);
  EXPECT_EQ(a.get().value_or("failed"), "ok");
  auto b = asio::co_spawn(tracked, make_client(options).get_text(url), asio::use_future);
  EXPECT_EQ(b.get().value_or("failed"), "ok");
  EXPECT_THAT(seen.taken(), testing::ElementsAre("serving", "serving"));
}

TEST(HttpEngines, CallersOnOtherExecutorsStillUseTheSharedThread) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));
  ThreadNames seen;
  HttpOptions options = HttpOptions::defaults();
  options.target_check = seen.check();
  auto client = make_client(options);
  std::string url = server.base_url() + "/";
  // A plain context of a test's own thread, and the tools' block_on.
  asio::io_context io;
  auto text = asio::co_spawn(io, client.get_text(url), asio::use_future);
  io.run();
  EXPECT_EQ(text.get().value_or("failed"), "ok");
  EXPECT_EQ(block_on(client.get_text(url)).value_or("failed"), "ok");
  auto names = seen.taken();
  EXPECT_THAT(names, testing::Not(testing::IsEmpty()));
  EXPECT_THAT(names, testing::Each(testing::Eq("korvel-http")));
}

// A context made for one thread, of a thread that is no server's: its requests run on that
// thread, an abandoned one ends at once, a time-out still fails the request, and the context's
// run ends when its work does (a kept connection holds nothing on it).
TEST(HttpEngines, AContextMadeForOneThreadRunsItsOwnTransfers) {
  FixtureServer server;
  korvel_test_http::serve_quick_and_hang(server);
  ThreadNames seen;
  HttpOptions options = HttpOptions::defaults();
  options.target_check = seen.check();
  options.timeout = 600ms;
  auto client = make_client(options);
  std::string quick = server.base_url() + "/quick", hang = server.base_url() + "/hang";
  struct Outcome {
    std::string first, again;
    std::optional<korvel_core::Error> abandoned, timed_out;
    std::size_t active_after_abandoning = 99;
  };
  auto steps = [&]() -> asio::awaitable<Outcome> {
    using namespace asio::experimental::awaitable_operators;
    Outcome out;
    out.first = (co_await client.get_text(quick)).value_or("failed");
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto winner = co_await (client.get(hang) || timer.async_wait(asio::use_awaitable));
    if (winner.index() == 0) out.abandoned = korvel_core::Error("the request was not abandoned");
    out.active_after_abandoning = active_transfers();
    auto late = co_await client.get(hang);
    if (!late) out.timed_out = late.error();
    out.again = (co_await client.get_text(quick)).value_or("failed");
    co_return out;
  };
  std::future<Outcome> done;
  std::thread runner([&] {
    pthread_setname_np(pthread_self(), "single");
    asio::io_context io(1);
    done = asio::co_spawn(io, steps(), asio::use_future);
    io.run();  // returns: nothing of the client's keeps the context busy
  });
  runner.join();
  Outcome out = done.get();
  EXPECT_EQ(out.first, "quick");
  EXPECT_FALSE(out.abandoned) << out.abandoned->full();
  EXPECT_EQ(out.active_after_abandoning, 0u);
  ASSERT_TRUE(out.timed_out);
  EXPECT_TRUE(out.timed_out->is(ErrorKind::timeout)) << out.timed_out->full();
  EXPECT_EQ(out.again, "quick");
  auto names = seen.taken();
  EXPECT_THAT(names, testing::Not(testing::IsEmpty()));
  EXPECT_THAT(names, testing::Each(testing::Eq("single")));
}

TEST(HttpEngines, ALoneTransferOfABesideClientRunsBesideItsCaller) {
  FixtureServer server;
  // A connection per request, so that every transfer connects (and names its thread).
  server.on("GET", "/", FixtureResponse::text("ok").header("Connection", "close"));
  std::string url = server.base_url() + "/";
  ThreadNames seen;
  HttpOptions options = HttpOptions::defaults();
  options.target_check = seen.check();
  HttpOptions beside_options = options;
  beside_options.beside_caller = true;
  auto beside = make_client(beside_options);
  auto plain = make_client(options);
  ServingGroup group(2);

  // A response held unread keeps its transfer in flight; the next one stays on its caller's
  // thread until the first is gone, and a client that does not ask never goes beside.
  auto held = group.run(0, beside.get(url));
  ASSERT_TRUE(held) << held.error().full();
  EXPECT_THAT(seen.taken(), testing::ElementsAre("beside"));
  EXPECT_EQ(group.run(1, beside.get_text(url)).value_or("failed"), "ok");
  EXPECT_THAT(seen.taken(), testing::ElementsAre("worker"));
  EXPECT_EQ(group.run(0, read_all_of(std::move(*held))).value_or("failed"), "ok");
  EXPECT_EQ(group.run(1, beside.get_text(url)).value_or("failed"), "ok");
  EXPECT_EQ(group.run(0, plain.get_text(url)).value_or("failed"), "ok");
  EXPECT_THAT(seen.taken(), testing::ElementsAre("beside", "worker"));
  // Off the group, as before: a lone serving context, and the shared thread.
  ServingThread lone;
  EXPECT_EQ(lone.run(beside.get_text(url)).value_or("failed"), "ok");
  EXPECT_EQ(block_on(beside.get_text(url)).value_or("failed"), "ok");
  EXPECT_THAT(seen.taken(), testing::ElementsAre("serving", "korvel-http"));
}

// --- connections and the public-address rule ------------------------------------------------

TEST(HttpEngines, AConnectionIsNeverReusedByAClientWithAnotherCheck) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("inside"));
  std::string url = server.base_url() + "/";
  auto open = make_client();
  HttpOptions refusing = HttpOptions::defaults();
  refusing.target_check = [](std::string_view address) { return address != "127.0.0.1"; };
  auto checked = make_client(refusing);
  auto counted = std::make_shared<std::atomic<int>>(0);
  HttpOptions counting = HttpOptions::defaults();
  counting.target_check = [counted](std::string_view) {
    ++*counted;
    return true;
  };
  auto watched = make_client(counting);

  struct Case {
    const char* where;
    bool serving;
  };
  for (Case c : {Case{"a serving context", true}, Case{"the shared context", false}}) {
    SCOPED_TRACE(c.where);
    ServingThread serving;
    auto run = [&](asio::awaitable<Result<std::string>> op) {
      return c.serving ? serving.run(std::move(op)) : block_on(std::move(op));
    };
    // The unchecked client leaves a live connection behind, on the same thread.
    ASSERT_EQ(run(open.get_text(url)).value_or("failed"), "inside");
    std::size_t connections = server.connections();
    auto once = [](HttpClient client, std::string url) -> asio::awaitable<Result<std::string>> {
      auto response = co_await client.get(url);  // one attempt: a refusal is not retried anyway
      if (!response) co_return std::unexpected(std::move(response).error());
      co_return co_await response->read_all();
    };
    auto refused = run(once(checked, url));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().full(), HasSubstr("connection to 127.0.0.1 not allowed: not a public address"));
    EXPECT_EQ(server.connections(), connections);
    // A checking client that allows it connects afresh, and so is asked.
    int before = counted->load();
    ASSERT_EQ(run(watched.get_text(url)).value_or("failed"), "inside");
    EXPECT_EQ(counted->load(), before + 1);
    EXPECT_EQ(server.connections(), connections + 1);
    // And the unchecked client keeps its own connection.
    ASSERT_EQ(run(open.get_text(url)).value_or("failed"), "inside");
    EXPECT_EQ(server.connections(), connections + 1);
  }
}

TEST(HttpEngines, CookiesAreSharedByTheEnginesOfOneClient) {
  FixtureServer server;
  server.on("GET", "/set", FixtureResponse::text("set").header("Set-Cookie", "k=v; Path=/"));
  server.on("GET", "/echo", [](const korvel_test::FixtureRequest& r) {
    return FixtureResponse::text(r.header("Cookie").value_or("none"));
  });
  auto client = make_client();
  ServingThread first, second;
  ASSERT_EQ(first.run(client.get_text(server.base_url() + "/set")).value_or("failed"), "set");
  EXPECT_EQ(second.run(client.get_text(server.base_url() + "/echo")).value_or("failed"), "k=v");
  EXPECT_EQ(block_on(client.get_text(server.base_url() + "/echo")).value_or("failed"), "k=v");
  EXPECT_EQ(block_on(make_client().get_text(server.base_url() + "/echo")).value_or("failed"), "none");
}

// --- back-pressure ----------------------------------------------------------------------------

// Sends a long body as fast as the peer takes it, and notes when the peer stops taking it.
class Firehose {
 public:
  static constexpr std::size_t body_size = 192u << 20;

  Firehose() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Firehose() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }
  static char byte_at(std::size_t i) { return static_cast<char>('a' + i % 23); }

  std::atomic<bool> blocked{false};
  std::atomic<std::size_t> sent_when_blocked{0};
  std::atomic<bool> all_sent{false};

 private:
  void serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char request[4096];
    (void)::recv(fd, request, sizeof request, 0);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(body_size) +
                       "\r\nConnection: close\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string block(64 * 1024, '\0');
    std::size_t sent = 0;
    while (sent < body_size) {
      std::size_t n = std::min(block.size(), body_size - sent);
      for (std::size_t i = 0; i < n; ++i) block[i] = byte_at(sent + i);
      std::size_t off = 0;
      while (off < n) {
        pollfd p{fd, POLLOUT, 0};
        // A peer that has taken nothing for a good while has stopped reading.
        if (::poll(&p, 1, 1000) == 0 && !blocked.load()) {
          sent_when_blocked = sent + off;
          blocked = true;
        }
        ssize_t w = ::send(fd, block.data() + off, n - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN) {
          ::close(fd);
          return;
        }
        if (w > 0) off += static_cast<std::size_t>(w);
      }
      sent += n;
    }
    all_sent = true;
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A server's context runs on after its transfers end, and its engine leaves curl's last
// time-out armed there. A later request's own (later) deadline must still be kept once the old
// one has expired early.
TEST(HttpEngines, ATimeOutIsKeptOnAServingContextAfterItsTransfersEnded) {
  FixtureServer server;
  korvel_test_http::serve_quick_and_hang(server);
  auto client = korvel_test_http::client_with_timeout(600ms);
  ServingGroup group(1);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(group.run(0, client.get_text(server.base_url() + "/quick")).value_or("failed"), "quick");
  std::this_thread::sleep_for(300ms);  // the deadline left behind now comes before the next one's
  auto start = std::chrono::steady_clock::now();
  auto result = group.run(0, client.get(server.base_url() + "/hang"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::timeout)) << result.error().full();
  // At its deadline, not when the answer came 10 s on and curl found the deadline passed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(group.run(0, client.get_text(server.base_url() + "/quick")).value_or("failed"), "quick");
}

TEST(HttpEngines, ASlowReaderHoldsTheTransferBackAndLosesNothing) {
  struct Outcome {
    std::size_t received = 0;
    std::size_t first_wrong = std::string::npos;
    std::string failure;
  };
  auto relay = [](HttpClient client, const Firehose& upstream) -> asio::awaitable<Outcome> {
    Outcome out;
    auto response = co_await client.get(upstream.url());
    if (!response) {
      out.failure = response.error().full();
      co_return out;
    }
    std::string piece;
    bool paused = false;
    for (;;) {
      auto more = co_await response->read_chunk_into(piece);
      if (!more) {
        out.failure = more.error().full();
        break;
      }
      if (!*more) break;
      for (std::size_t i = 0; i < piece.size() && out.first_wrong == std::string::npos; ++i)
        if (piece[i] != Firehose::byte_at(out.received + i)) out.first_wrong = out.received + i;
      out.received += piece.size();
      // The page stops reading after its first pieces, until the upstream has had to wait.
      if (!paused && out.received > 1u << 20) {
        paused = true;
        co_await pause_until(upstream.blocked);
      }
    }
    co_return out;
  };
  // On the reader's own thread, and received on the context beside it while read on a worker.
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside" : "on the caller's thread");
    Firehose upstream;
    HttpOptions options = HttpOptions::defaults();
    options.beside_caller = beside;
    auto client = make_client(options);
    ServingThread serving;
    ServingGroup group(1);
    auto outcome = asio::co_spawn(beside ? group.worker(0) : serving.io(), relay(client, upstream), asio::use_future);
    ASSERT_TRUE(eventually([&] { return upstream.blocked.load() || upstream.all_sent.load(); }, 30s));
    EXPECT_TRUE(upstream.blocked.load()) << "the whole body went out while the reader was not reading";
    // What is buffered: the socket buffers on both sides and the transfer's bounded buffers.
    EXPECT_LT(upstream.sent_when_blocked.load(), 32u << 20);
    Outcome out = outcome.get();
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.received, Firehose::body_size);
    EXPECT_EQ(out.first_wrong, std::string::npos);
  }
}

// --- shutting down ----------------------------------------------------------------------------

// "/trickle": 100 KB in pieces of 100 bytes every 20 ms, a body in flight for a good while;
// "/page": 20 KB at once.
void serve_trickle_and_page(FixtureServer& server) {
  server.on("GET", "/trickle", [](const korvel_test::FixtureRequest&) {
    auto r = FixtureResponse::text(std::string(100'000, 'z'));
    r.piece_size = 100;
    r.piece_delay = 20ms;
    return r;
  });
  server.on("GET", "/page", FixtureResponse::text(std::string(20'000, 'p')));
}

// Reads a body piece by piece to its end or failure.
asio::awaitable<void> read_pieces(Response& response) {
  std::string piece;
  for (;;) {
    auto more = co_await response.read_chunk_into(piece);
    if (!more || !*more) co_return;
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(HttpEngines, AContextGoesAwayWhileItsTransfersRun) {
  FixtureServer server;
  serve_trickle_and_page(server);
  auto client = make_client();
  std::string trickle = server.base_url() + "/trickle";
  std::string page = server.base_url() + "/page";
  ASSERT_TRUE(eventually([] { return active_transfers() == 0; }));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto serving = std::make_unique<ServingThread>();
    std::atomic<int> reading{0};
    for (int i = 0; i < 6; ++i) {
      // Streams read piece by piece, whole bodies, and requests that keep coming.
      asio::co_spawn(
          serving->io(),
          [&reading, client, trickle, page, i]() -> asio::awaitable<void> {
            if (i % 3 == 2) {
              for (;;) (void)co_await client.get_text(page);
            }
            auto response = co_await client.get(trickle);
            if (!response) co_return;
            ++reading;
            if (i % 3 == 0) {
              (void)co_await response->read_all();
            } else {
              co_await read_pieces(*response);
            }
          },
          asio::detached);
    }
    ASSERT_TRUE(eventually([&] { return reading.load() == 4; }));
    serving->stop();
    serving.reset();  // the context and its engines go with their transfers in flight
    EXPECT_EQ(active_transfers(), 0u);
  }
  // The client goes on working after all that.
  EXPECT_EQ(block_on(client.get_text(page)).value_or("failed").size(), 20'000u);
  ServingThread again;
  EXPECT_EQ(again.run(client.get_text(page)).value_or("failed").size(), 20'000u);
}

TEST(HttpEngines, AGroupGoesAwayWhileTransfersRunBesideTheirCallers) {
  FixtureServer server;
  serve_trickle_and_page(server);
  HttpOptions options = HttpOptions::defaults();
  options.beside_caller = true;
  auto client = make_client(options);
  auto plain = make_client();  // keeps a worker busy, never beside
  std::string trickle = server.base_url() + "/trickle";
  std::string page = server.base_url() + "/page";
  // The shared context's descriptors, there from the first request on, are in the count.
  ASSERT_EQ(block_on(plain.get_text(page)).value_or("failed").size(), 20'000u);
  ASSERT_TRUE(eventually([] { return active_transfers() == 0; }));
  std::size_t baseline = open_descriptors();
  // A reader's coroutine, counted while it exists.
  std::atomic<int> readers{0};
  struct Counted {
    explicit Counted(std::atomic<int>& n) : n(n) { ++n; }
    ~Counted() { --n; }
    std::atomic<int>& n;
  };
  for (int round = 0; round < 20; ++round) {
    // In odd rounds the context beside never runs: the stream's start waits in its queue.
    bool run_beside = round % 2 == 0;
    SCOPED_TRACE(round);
    auto group = std::make_unique<ServingGroup>(2, run_beside);
    std::atomic<int> reading{0};
    asio::co_spawn(
        group->worker(0),
        [&readers, &reading, client, trickle]() -> asio::awaitable<void> {
          Counted counted(readers);
          ++reading;
          auto response = co_await client.get(trickle);  // alone: beside its caller
          if (!response) co_return;
          ++reading;
          co_await read_pieces(*response);
        },
        asio::detached);
    asio::co_spawn(
        group->worker(1),
        [&readers, plain, page]() -> asio::awaitable<void> {
          Counted counted(readers);
          for (;;) (void)co_await plain.get_text(page);
        },
        asio::detached);
    ASSERT_TRUE(eventually([&] { return reading.load() == (run_beside ? 2 : 1) && readers.load() == 2; }));
    group.reset();  // the contexts go with a transfer beside its reader in flight, or waiting to start
    EXPECT_EQ(readers.load(), 0) << "a reader outlived the contexts";
    EXPECT_EQ(active_transfers(), 0u);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= baseline; })) << open_descriptors() << " descriptors, " << baseline << " before";
  ServingGroup again(1);
  EXPECT_EQ(again.run(0, client.get_text(page)).value_or("failed").size(), 20'000u);
}

TEST(HttpEngines, AClientThatGoesReleasesItsEnginesOnEveryThread) {
  FixtureServer server;
  server.on("GET", "/", FixtureResponse::text("ok"));
  ServingThread a, b;
  {
    auto warm = make_client();
    ASSERT_EQ(a.run(warm.get_text(server.base_url() + "/")).value_or("failed"), "ok");
  }
  ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
  std::size_t baseline = open_descriptors();
  for (int round = 0; round < 50; ++round) {
    auto client = make_client();
    ASSERT_EQ(a.run(client.get_text(server.base_url() + "/")).value_or("failed"), "ok");
    ASSERT_EQ(b.run(client.get_text(server.base_url() + "/")).value_or("failed"), "ok");
  }
  // Each client had connections of its own, and they closed with it (both ends are ours).
  EXPECT_EQ(server.connections(), 101u);
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= baseline; })) << open_descriptors() << " descriptors, " << baseline << " before";
  EXPECT_EQ(active_transfers(), 0u);
}

}  // namespace
