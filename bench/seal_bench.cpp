// Sealing and opening throughput for message-sized inputs (4 KB, 100 KB, 10 MB).
// Opening consumes its buffer, so each iteration of the opening benchmark also copies the sealed
// bytes; a memcpy is an order of magnitude cheaper than AES-GCM and barely shows.
#include <benchmark/benchmark.h>

#include "store/labels.hpp"
#include "store/sealed.hpp"

namespace {

qs::SealKey bench_key() { return qs::SealKey(qs::random_array<32>()); }

qs::Bytes message(size_t n) {
  qs::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

void BM_Seal(benchmark::State& state) {
  const qs::SealKey key = bench_key();
  const qs::Bytes plain = message(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    qs::Bytes sealed = qs::seal_bytes(key, "qs-m/3:12345", plain);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const qs::SealKey key = bench_key();
  const qs::Bytes sealed = qs::seal_bytes(key, "qs-m/3:12345", message(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    qs::Bytes plain = qs::open_sealed(key, "qs-m/3:12345", sealed);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Seal)->Arg(4 << 10)->Arg(100 << 10)->Arg(10 << 20);
BENCHMARK(BM_Open)->Arg(4 << 10)->Arg(100 << 10)->Arg(10 << 20);

}  // namespace

BENCHMARK_MAIN();
