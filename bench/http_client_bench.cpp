// The HTTP client against the fixture server on loopback: 2,000 GETs of a 20 KB page one after
// another (from the shared context, from another thread's context made for one thread, from one
// that several threads may run, from a serving context as a server worker has) and with 64 in
// flight, beside a plain libcurl easy-handle loop doing the same work and a bare event loop on
// libcurl's socket interface (the least a client on it can cost). "vs_easy" is a row's request
// rate over the easy-handle loop's of the same server.
// The same again with the server taking 2 ms to answer, as a real site does and loopback
// does not. "items_per_second" is requests per second; "peak_rss_mb" the process's peak
// resident memory during the benchmark (the peak is reset before each one). The "*_us" counters
// are processor time per request: "client_us" on the client's own thread, "caller_us" on the
// thread that runs the requesting coroutines (the easy loop's), "server_us" on the fixture
// server's threads; they tell which side limits a run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "parser/net/http_client.hpp"
#include "tests/support/fixture_server.hpp"

namespace {

namespace asio = boost::asio;
using korvel_parser::http_client::HttpClient;
using korvel_parser::http_client::block_on;

constexpr int requests = 2000;
constexpr int in_flight = 64;
constexpr std::size_t page_size = 20 * 1024;

korvel_test::FixtureServer& server() {
  static korvel_test::FixtureServer* s = [] {
    // Threads enough that the server is not what limits 64 requests in flight.
    auto* created = new korvel_test::FixtureServer("127.0.0.1", 0, 4);
    std::string page(page_size, 'x');
    for (std::size_t i = 0; i < page.size(); i += 64) page[i] = '\n';
    created->on("GET", "/page", korvel_test::FixtureResponse::text(page));
    auto slow = korvel_test::FixtureResponse::text(page);
    slow.delay = std::chrono::milliseconds(2);
    created->on("GET", "/slow", slow);
    return created;
  }();
  return *s;
}

std::string url_of(benchmark::State& state) { return server().base_url() + (state.range(0) ? "/slow" : "/page"); }

void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Processor time so far, in microseconds, of the process's threads by role: the client's own
// thread (named "korvel-http"), the main thread, and all others (the fixture server's).
struct ThreadTimes {
  double client = 0, caller = 0, server = 0;
};

ThreadTimes thread_times() {
  ThreadTimes times;
  std::string main_tid = std::to_string(getpid());
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm_file(task.path() / "comm"), sched(task.path() / "schedstat");
    std::string comm;
    std::getline(comm_file, comm);
    double ns = 0;
    if (!(sched >> ns)) continue;
    double us = ns / 1000.0;
    if (comm == "korvel-http")
      times.client += us;
    else if (task.path().filename() == main_tid)
      times.caller += us;
    else
      times.server += us;
  }
  return times;
}

// The time a benchmark's requests took, without the pauses between its iterations.
struct RunClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration paused{};
  std::chrono::steady_clock::duration elapsed() const { return std::chrono::steady_clock::now() - start - paused; }
};

// The server keeps every request it saw; dropping them between iterations keeps its memory
// out of the figure.
void between_iterations(benchmark::State& state, RunClock& clock) {
  state.PauseTiming();
  auto pause = std::chrono::steady_clock::now();
  server().clear_requests();
  clock.paused += std::chrono::steady_clock::now() - pause;
  state.ResumeTiming();
}

// The easy-handle loop's requests per second, by server (the loopback one, the slow one).
double easy_rate[2] = {0, 0};

void finish(benchmark::State& state, const std::atomic<int>& failures, const ThreadTimes& start,
            const RunClock& clock, bool yardstick_run = false) {
  if (failures) state.SkipWithError("requests failed");
  state.SetItemsProcessed(state.iterations() * requests);
  double rate = static_cast<double>(state.iterations()) * requests / std::chrono::duration<double>(clock.elapsed()).count();
  auto& yardstick = easy_rate[state.range(0) ? 1 : 0];
  if (yardstick_run) yardstick = rate;  // the easy loop runs first
  if (yardstick > 0) state.counters["vs_easy"] = rate / yardstick;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  ThreadTimes end = thread_times();
  double count = static_cast<double>(state.iterations()) * requests;
  state.counters["client_us"] = (end.client - start.client) / count;
  state.counters["caller_us"] = (end.caller - start.caller) / count;
  state.counters["server_us"] = (end.server - start.server) / count;
}

size_t collect(char* data, size_t size, size_t count, void* userp) {
  static_cast<std::string*>(userp)->append(data, size * count);
  return size * count;
}

// The header lines the client sends by default, which the yardsticks send too.
class DefaultHeaders {
 public:
  DefaultHeaders() {
    auto client = *HttpClient::with_defaults();
    for (const auto& [name, value] : client.default_headers())
      list_ = curl_slist_append(list_, (name + ": " + value).c_str());
  }
  ~DefaultHeaders() { curl_slist_free_all(list_); }
  DefaultHeaders(const DefaultHeaders&) = delete;
  DefaultHeaders& operator=(const DefaultHeaders&) = delete;
  curl_slist* list() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A yardstick's easy handle: GETs `url` with the client's default headers into `body`.
void set_up_easy(CURL* easy, const std::string& url, const DefaultHeaders& headers, std::string& body) {
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

// The yardstick: one easy handle, reused, so its connection is kept alive, sending the same
// headers as the client does.
void BM_CurlEasyLoop(benchmark::State& state) {
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  DefaultHeaders headers;
  CURL* easy = curl_easy_init();
  std::string body;
  set_up_easy(easy, url, headers, body);
  for (auto _ : state) {
    for (int i = 0; i < requests; ++i) {
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != page_size) ++failures;
    }
    between_iterations(state, clock);
  }
  curl_easy_cleanup(easy);
  finish(state, failures, times, clock, true);
}

// The least an event loop over libcurl's socket interface costs, as a second yardstick: one
// reused easy handle on a multi handle, its sockets watched by plain Asio waits (a wait is
// started anew whenever curl still wants the socket, which a readiness-based reactor needs for
// curl's level-triggered view) and its time-out by a steady timer; no headers kept, no text
// decoded, no coroutine. What the client adds over this is its own cost; what this adds over
// the easy loop is the socket interface's and the reactor's.
class MultiSocketLoop {
 public:
  MultiSocketLoop(asio::io_context& io, const std::string& url, const DefaultHeaders& headers,
                  std::atomic<int>& failures)
      : io_(io), timer_(io), failures_(failures) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiSocketLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiSocketLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    easy_ = curl_easy_init();
    set_up_easy(easy_, url, headers, body_);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &MultiSocketLoop::on_close);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
  }
  ~MultiSocketLoop() {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);  // closes the connection, through on_close
    curl_multi_cleanup(multi_);
  }

  void run(int count) {
    remaining_ = count;
    begin();
    io_.restart();
    io_.run();
  }

 private:
  struct Watch {
    explicit Watch(asio::io_context& io, curl_socket_t fd) : descriptor(io, fd) {}
    ~Watch() { descriptor.release(); }  // curl closes the socket
    asio::posix::stream_descriptor descriptor;
    int what = 0;
    bool reading = false, writing = false;
  };

  void begin() {
    body_.clear();
    curl_multi_add_handle(multi_, easy_);
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      if (m->data.result != CURLE_OK || body_.size() != page_size) ++failures_;
      curl_multi_remove_handle(multi_, easy_);
      if (--remaining_ > 0)
        begin();
      else
        io_.stop();
    }
  }

  void arm(curl_socket_t fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    wait(fd, *it->second, CURL_POLL_IN, &Watch::reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    wait(fd, *it->second, CURL_POLL_OUT, &Watch::writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  void wait(curl_socket_t fd, Watch& w, int wanted, bool Watch::*waiting, asio::posix::descriptor_base::wait_type type,
            int event) {
    if (!(w.what & wanted) || w.*waiting) return;
    w.*waiting = true;
    w.descriptor.async_wait(type, [this, fd, waiting, event](boost::system::error_code ec) {
      if (ec) return;
      if (auto it = watches_.find(fd); it != watches_.end()) it->second.get()->*waiting = false;
      act(fd, event);
      arm(fd);
    });
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<MultiSocketLoop*>(userp);
    auto& w = self->watches_[fd];
    if (!w) w = std::make_unique<Watch>(self->io_, fd);
    w->what = what == CURL_POLL_REMOVE ? 0 : what;
    if (w->what == 0 && (w->reading || w->writing)) {
      boost::system::error_code ignored;
      w->descriptor.cancel(ignored);
      w->reading = w->writing = false;
    }
    self->arm(fd);
    return 0;
  }

  static int on_close(void* userp, curl_socket_t fd) {
    static_cast<MultiSocketLoop*>(userp)->watches_.erase(fd);
    return ::close(fd);
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<MultiSocketLoop*>(userp);
    self->timer_.cancel();
    if (timeout_ms < 0) return 0;
    auto fire = [self](boost::system::error_code ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    };
    if (timeout_ms == 0) {
      asio::post(self->io_, [fire] { fire({}); });
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait(fire);
    return 0;
  }

  asio::io_context& io_;
  asio::steady_timer timer_;
  std::atomic<int>& failures_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::string body_;
  int remaining_ = 0;
};

void BM_CurlMultiSocketLoop(benchmark::State& state) {
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  DefaultHeaders headers;
  {
    asio::io_context io(1);
    MultiSocketLoop loop(io, url, headers, failures);
    for (auto _ : state) {
      loop.run(requests);
      between_iterations(state, clock);
    }
  }
  finish(state, failures, times, clock);
}

// What the extractors do: get_text, the body decoded by its charset.
asio::awaitable<void> sequential(HttpClient client, std::string url, std::atomic<int>& failures) {
  for (int i = 0; i < requests; ++i) {
    auto text = co_await client.get_text(url);
    if (!text || text->size() != page_size) ++failures;
  }
}

// What the stream proxy does: the head first, then the body in pieces as they come.
asio::awaitable<void> sequential_streaming(HttpClient client, std::string url, std::atomic<int>& failures) {
  for (int i = 0; i < requests; ++i) {
    auto response = co_await client.get(url);
    if (!response) {
      ++failures;
      continue;
    }
    std::size_t size = 0;
    for (;;) {
      auto piece = co_await response->read_chunk();
      if (!piece) ++failures;
      if (!piece || piece->empty()) break;
      size += piece->size();
    }
    if (size != page_size) ++failures;
  }
}

// Sequential GETs from a coroutine on the client's own context (as tools and tests run them).
void BM_ClientSequentialOwnContext(benchmark::State& state) {
  auto client = *HttpClient::with_defaults();
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  for (auto _ : state) {
    block_on(sequential(client, url, failures));
    between_iterations(state, clock);
  }
  finish(state, failures, times, clock);
}

// Sequential GETs from a coroutine on another thread's context. One made for one thread
// (`Hint` 1) runs the transfers itself; on one that several threads may run (the default hint),
// every request crosses to the client's thread and back.
template <auto Loop, int Hint = 1>
void BM_ClientSequentialOtherThread(benchmark::State& state) {
  auto client = *HttpClient::with_defaults();
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  for (auto _ : state) {
    asio::io_context io(Hint);
    auto done = asio::co_spawn(io, Loop(client, url, failures), asio::use_future);
    io.run();
    done.get();
    between_iterations(state, clock);
  }
  finish(state, failures, times, clock);
}

// Sequential GETs from a coroutine on a context that serves its own transfers, as a server
// worker is: the request starts and completes on the caller's thread, no hop at all.
template <auto Loop>
void BM_ClientSequentialServingThread(benchmark::State& state) {
  auto client = *HttpClient::with_defaults();
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  {
    // As a server's worker is: one of a group of serving contexts with the one beside them (run
    // by a thread of its own), kept running by its work until the server stops.
    asio::io_context io(1), beside(1);
    asio::io_context* serving[] = {&io};
    korvel_parser::http_client::serve_transfers(serving, beside);
    auto beside_work = asio::make_work_guard(beside);
    std::thread beside_thread([&beside] { beside.run(); });
    auto work = asio::make_work_guard(io);
    for (auto _ : state) {
      io.restart();
      asio::co_spawn(io, Loop(client, url, failures), [&io](std::exception_ptr e) {
        io.stop();
        if (e) std::rethrow_exception(e);  // out of run(), as the future's get() threw it before
      });
      io.run();
      between_iterations(state, clock);
    }
    beside_work.reset();
    beside.stop();
    beside_thread.join();
  }
  finish(state, failures, times, clock);
}

asio::awaitable<void> worker(HttpClient client, std::string url, std::atomic<int>& next, std::atomic<int>& failures) {
  while (next.fetch_add(1) < requests) {
    auto text = co_await client.get_text(url);
    if (!text || text->size() != page_size) ++failures;
  }
}

// 64 coroutines on another thread's context share the 2,000 GETs of one client.
void BM_ClientConcurrent64(benchmark::State& state) {
  auto client = *HttpClient::with_defaults();
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  RunClock clock;
  for (auto _ : state) {
    asio::io_context io(1);
    std::atomic<int> next{0};
    for (int i = 0; i < in_flight; ++i) asio::co_spawn(io, worker(client, url, next, failures), asio::detached);
    io.run();
    between_iterations(state, clock);
  }
  finish(state, failures, times, clock);
}

void loopback(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
void slow_server(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_CurlEasyLoop)->Apply(loopback);
BENCHMARK(BM_CurlMultiSocketLoop)->Apply(loopback);
BENCHMARK(BM_ClientSequentialOwnContext)->Apply(loopback);
BENCHMARK(BM_ClientSequentialOtherThread<sequential>)->Name("BM_ClientSequentialOtherThread")->Apply(loopback);
BENCHMARK(BM_ClientSequentialOtherThread<sequential_streaming>)
    ->Name("BM_ClientSequentialOtherThreadStreaming")
    ->Apply(loopback);
BENCHMARK(BM_ClientSequentialOtherThread<sequential, BOOST_ASIO_CONCURRENCY_HINT_DEFAULT>)
    ->Name("BM_ClientSequentialSharedThread")
    ->Apply(loopback);
BENCHMARK(BM_ClientSequentialServingThread<sequential>)->Name("BM_ClientSequentialServingThread")->Apply(loopback);
BENCHMARK(BM_ClientSequentialServingThread<sequential_streaming>)
    ->Name("BM_ClientSequentialServingThreadStreaming")
    ->Apply(loopback);
BENCHMARK(BM_ClientConcurrent64)->Apply(loopback);

BENCHMARK(BM_CurlEasyLoop)->Name("BM_CurlEasyLoop_2msServer")->Apply(slow_server);
BENCHMARK(BM_ClientSequentialOtherThread<sequential>)->Name("BM_ClientSequential_2msServer")->Apply(slow_server);
BENCHMARK(BM_ClientSequentialServingThread<sequential>)->Name("BM_ClientSequentialServing_2msServer")->Apply(slow_server);
BENCHMARK(BM_ClientConcurrent64)->Name("BM_ClientConcurrent64_2msServer")->Apply(slow_server);

}  // namespace

BENCHMARK_MAIN();
