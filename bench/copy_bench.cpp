// Appending a relayed stream's pieces (the sizes one socket read gives) into a 2 MiB buffer, as
// the HTTP client's write callback does: std::string::append against korvel_core::bytes::append.
#include <benchmark/benchmark.h>

#include <string>

#include "core/bytes.hpp"

namespace {

template <bool Ours>
void BM_AppendPieces(benchmark::State& state) {
  const auto piece_size = static_cast<std::size_t>(state.range(0));
  const std::string piece(piece_size, 'x');
  std::string buffer;
  buffer.reserve(2 << 20);
  for (auto _ : state) {
    if (buffer.size() + piece_size > buffer.capacity()) buffer.clear();
    if constexpr (Ours)
      korvel_core::bytes::append(buffer, piece);
    else
      buffer.append(piece);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece_size));
}

BENCHMARK(BM_AppendPieces<false>)->Name("BM_StringAppend")->Arg(1024)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_AppendPieces<true>)->Name("BM_BytesAppend")->Arg(1024)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10);

}  // namespace

BENCHMARK_MAIN();
