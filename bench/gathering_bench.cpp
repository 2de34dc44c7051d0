// Cost of one emission's sensor gathering as the server does it when Afterburner runs: the
// MAHM summary (one scan of 200 entries), the system counters, and the GPU chain, whose first
// step is Afterburner's GPU list. All of it runs on the event-loop thread; the CPU-temperature
// chain is not asked, since Afterburner gives the temperature.
#include "hub/sensor_chains.hpp"
#include "hub/sensor_gathering.hpp"
#include "hub/system_counters.hpp"
#include "readers/lhm_reader.hpp"

#include "mahm_held.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <benchmark/benchmark.h>

namespace {

namespace asio = boost::asio;

void BM_emission_gathering(benchmark::State& state) {
  zs::MAHMReader mahm = zs::bench::held_reader();
  zs::LHMReader lhm;
  asio::thread_pool pool(1);
  zs::SensorChains chains(pool.get_executor(), mahm, lhm, nullptr);
  zs::SystemCounters counters;
  zs::SensorSources sources;
  sources.read_all_stats = [&] { return mahm.read_all_stats(); };
  sources.cpu_load = [&] { return counters.cpu_load(); };
  sources.get_cpu_temp = [&] { return chains.get_cpu_temp(); };
  sources.cpu_freq_mhz = [&] { return counters.cpu_freq_mhz(); };
  sources.memory = [&] {
    const auto m = counters.memory();
    return zs::SensorMemory{m.percent, m.used, m.total};
  };
  sources.get_gpu_stats = [&] { return chains.get_gpu_stats(); };
  asio::io_context io;
  std::size_t gpus = 0;
  for (auto _ : state) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      const zs::SensorReadings r = co_await zs::gather_sensors(sources);
      gpus = r.gpus.size();
    }, asio::detached);
    io.restart();
    io.run();
  }
  if (gpus != 2) state.SkipWithError("expected Afterburner's two GPUs");
}
BENCHMARK(BM_emission_gathering)->Unit(benchmark::kMicrosecond);

// The same without Afterburner's GPU list: the counters alone (the /proc and /sys reads).
void BM_system_counters(benchmark::State& state) {
  zs::SystemCounters counters;
  for (auto _ : state) {
    benchmark::DoNotOptimize(counters.cpu_load());
    benchmark::DoNotOptimize(counters.cpu_freq_mhz());
    benchmark::DoNotOptimize(counters.memory());
  }
}
BENCHMARK(BM_system_counters)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_counter_cpu_load(benchmark::State& state) {
  zs::SystemCounters counters;
  for (auto _ : state) benchmark::DoNotOptimize(counters.cpu_load());
}
BENCHMARK(BM_counter_cpu_load)->Unit(benchmark::kMicrosecond);

void BM_counter_cpu_freq(benchmark::State& state) {
  zs::SystemCounters counters;
  for (auto _ : state) benchmark::DoNotOptimize(counters.cpu_freq_mhz());
}
BENCHMARK(BM_counter_cpu_freq)->Unit(benchmark::kMicrosecond);

void BM_counter_memory(benchmark::State& state) {
  zs::SystemCounters counters;
  for (auto _ : state) benchmark::DoNotOptimize(counters.memory());
}
BENCHMARK(BM_counter_memory)->Unit(benchmark::kMicrosecond);

}  // namespace
