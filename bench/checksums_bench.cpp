// Throughput of the checksum services (disc images and savestate sections
// are hashed whole).
#include <benchmark/benchmark.h>

#include <vector>

#include "support/crc32.h"
#include "support/sha256.h"

// Each benchmark hashes one constant-filled buffer over and over, allocated before the timed loop
// so that only hashing is measured. Iterations times buffer size gives the bytes per second.
static void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(buf.data(), buf.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(2352)->Arg(1 << 20);

static void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    psx_sha256_compute(buf.data(), buf.size(), out);
    // Makes the digest count as used, so the optimizer cannot discard it.
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(1 << 20);
