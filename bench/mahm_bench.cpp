// Cost of one Afterburner read over a memory of 200 entries, the view already held.
#include "readers/mahm_reader.hpp"

#include "mahm_held.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zs::bench::held_reader;

void BM_mahm_read_all_stats(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  // This untimed read proves that the held memory yields a summary. After SkipWithError the loop
  // body does not run, so a failing read is never reported as a fast one.
  if (!reader.read_all_stats()) state.SkipWithError("no summary");
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_all_stats());
}
BENCHMARK(BM_mahm_read_all_stats)->Unit(benchmark::kMicrosecond);

void BM_mahm_read_gpu_stats(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_gpu_stats());
}
BENCHMARK(BM_mahm_read_gpu_stats)->Unit(benchmark::kMicrosecond);

// The fixture puts "CPU temperature" at entry 197 of 200, so a front-to-back search for that name
// passes 196 others first.
void BM_mahm_read_cpu_temp(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_cpu_temp());
}
BENCHMARK(BM_mahm_read_cpu_temp)->Unit(benchmark::kMicrosecond);

}  // namespace
