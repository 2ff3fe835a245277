// The HTTP client against the fixture server on loopback: 2,000 GETs of a 20 KB page one after
// another (from the shared context, from another thread, from a serving context as a server
// worker has) and with 64 in flight, beside a plain libcurl easy-handle loop doing the same work.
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
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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

// The server keeps every request it saw; dropping them between iterations keeps its memory
// out of the figure.
void between_iterations(benchmark::State& state) {
  state.PauseTiming();
  server().clear_requests();
  state.ResumeTiming();
}

void finish(benchmark::State& state, const std::atomic<int>& failures, const ThreadTimes& start) {
  if (failures) state.SkipWithError("requests failed");
  state.SetItemsProcessed(state.iterations() * requests);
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

// The yardstick: one easy handle, reused, so its connection is kept alive, sending the same
// headers as the client does.
void BM_CurlEasyLoop(benchmark::State& state) {
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  CURL* easy = curl_easy_init();
  std::string body;
  curl_slist* headers = nullptr;
  auto client = *HttpClient::with_defaults();
  for (const auto& [name, value] : client.default_headers())
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    for (int i = 0; i < requests; ++i) {
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != page_size) ++failures;
    }
    between_iterations(state);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  finish(state, failures, times);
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
  for (auto _ : state) {
    block_on(sequential(client, url, failures));
    between_iterations(state);
  }
  finish(state, failures, times);
}

// Sequential GETs from a coroutine on another thread's context, as a server handler runs them:
// every request crosses to the client's thread and back.
template <auto Loop>
void BM_ClientSequentialOtherThread(benchmark::State& state) {
  auto client = *HttpClient::with_defaults();
  std::string url = url_of(state);
  std::atomic<int> failures{0};
  reset_peak_memory();
  ThreadTimes times = thread_times();
  for (auto _ : state) {
    asio::io_context io(1);
    auto done = asio::co_spawn(io, Loop(client, url, failures), asio::use_future);
    io.run();
    done.get();
    between_iterations(state);
  }
  finish(state, failures, times);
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
  asio::io_context io(1);
  korvel_parser::http_client::serve_transfers(io);
  for (auto _ : state) {
    auto done = asio::co_spawn(io, Loop(client, url, failures), asio::use_future);
    io.restart();
    io.run();
    done.get();
    between_iterations(state);
  }
  finish(state, failures, times);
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
  for (auto _ : state) {
    asio::io_context io(1);
    std::atomic<int> next{0};
    for (int i = 0; i < in_flight; ++i) asio::co_spawn(io, worker(client, url, next, failures), asio::detached);
    io.run();
    between_iterations(state);
  }
  finish(state, failures, times);
}

void loopback(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
void slow_server(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_CurlEasyLoop)->Apply(loopback);
BENCHMARK(BM_ClientSequentialOwnContext)->Apply(loopback);
BENCHMARK(BM_ClientSequentialOtherThread<sequential>)->Name("BM_ClientSequentialOtherThread")->Apply(loopback);
BENCHMARK(BM_ClientSequentialOtherThread<sequential_streaming>)
    ->Name("BM_ClientSequentialOtherThreadStreaming")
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
