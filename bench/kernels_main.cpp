// A micro-benchmark per kernel and vector level: the byte scans, the line
// copy and line compression, each at every level the processor
// offers (forced through the test build's seam), on lines of a printed
// page's sizes. Run beside each other in one binary, the levels compare by
// their ratios; the page benchmarks (inkband_bench) judge the whole module.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "command/command.h"
#include "platform/cpu.h"
#include "raster/scan.h"

namespace {

using inkband::SimdLevel;
using Bytes = std::vector<uint8_t>;

const char* LevelName(int level) {
  static const char* const kNames[] = {"portable", "sse2", "avx2"};
  return kNames[level];
}

// Skips a level the processor lacks; otherwise limits the module to it.
bool UseLevel(benchmark::State& state, int level) {
  if (static_cast<int>(inkband::ProcessorSimdLevel()) < level) {
    state.SkipWithError("level not offered by this processor");
    return false;
  }
  inkband::seam::LimitSimdLevel(static_cast<SimdLevel>(level));
  state.SetLabel(LevelName(level));
  return true;
}

// Line contents: zeros with ink at the very end (the scans' longest walk),
// text-like sparse ink, and photo-like dense noise.
Bytes Line(int64_t size, int kind) {
  Bytes line(static_cast<size_t>(size), 0);
  std::mt19937 rng(static_cast<uint32_t>(size * 7 + kind));
  if (kind == 0) {
    line.back() = 1;
  } else if (kind == 1) {
    for (auto& b : line) b = rng() % 12 == 0 ? static_cast<uint8_t>(rng()) : 0;
  } else {
    for (auto& b : line) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x55 : rng());
  }
  return line;
}

void FirstNonZero(benchmark::State& state) {
  if (!UseLevel(state, static_cast<int>(state.range(0)))) return;
  const Bytes line = Line(state.range(1), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(inkband::FirstNonZero(line.data(), 0, static_cast<int32_t>(line.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
  inkband::seam::LimitSimdLevel(SimdLevel::kAvx2);
}

void LastNonZero(benchmark::State& state) {
  if (!UseLevel(state, static_cast<int>(state.range(0)))) return;
  Bytes line = Line(state.range(1), 0);
  line.back() = 0;
  line.front() = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inkband::LastNonZero(line.data(), 0, static_cast<int32_t>(line.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
  inkband::seam::LimitSimdLevel(SimdLevel::kAvx2);
}

void CopyLine(benchmark::State& state) {
  if (!UseLevel(state, static_cast<int>(state.range(0)))) return;
  const Bytes line = Line(state.range(1), 2);
  Bytes out(line.size() + 64);
  for (auto _ : state) {
    inkband::CopyLine(out.data() + 1, line.data(), static_cast<int32_t>(line.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
  inkband::seam::LimitSimdLevel(SimdLevel::kAvx2);
}

void PackLine(benchmark::State& state) {
  if (!UseLevel(state, static_cast<int>(state.range(0)))) return;
  const Bytes line = Line(state.range(1), static_cast<int>(state.range(2)));
  Bytes out(line.size() + line.size() / 64 + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(inkband::PackLine(out.data(), line.data(), static_cast<int32_t>(line.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
  inkband::seam::LimitSimdLevel(SimdLevel::kAvx2);
}

void Levels(benchmark::internal::Benchmark* b) {
  for (int level = 0; level <= 2; ++level) {
    for (int64_t size : {1024, 8192}) b->Args({level, size});
  }
  b->ArgNames({"level", "bytes"});
}

void PackLevels(benchmark::internal::Benchmark* b) {
  for (int kind : {1, 2}) {
    for (int level = 0; level <= 2; ++level) b->Args({level, 8192, kind});
  }
  b->ArgNames({"level", "bytes", "text1_photo2"});
}

BENCHMARK(FirstNonZero)->Apply(Levels);
BENCHMARK(LastNonZero)->Apply(Levels);
BENCHMARK(CopyLine)->Apply(Levels);
BENCHMARK(PackLine)->Apply(PackLevels);

}  // namespace

BENCHMARK_MAIN();
