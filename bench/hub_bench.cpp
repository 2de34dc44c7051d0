// Cost of the broadcast loop's own work: one tick of the rules over a few presenting
// processes, and building plus encoding one periodic snapshot with a GPU record.
#include "hub/snapshot.hpp"
#include "hub/tick_rules.hpp"
#include "json/json.hpp"

#include <benchmark/benchmark.h>

namespace {

std::vector<zs::ProcessRecord> sample_processes() {
  return {{4242, "Cyberpunk 2077", 118, 1766272000123, 1, ""},
          {1337, "Hogwarts Legacy", 60, 1766272000100, 1, ""},
          {77, "Overlay", 3, 1766272000050, 1, ""},
          {99, "Launcher", 30, 1766272000001, 1, ""}};
}

// One TickRules serves the whole run, so each tick works on whatever state the earlier ticks left
// in it; the process list is built once, outside the timed loop.
void BM_tick(benchmark::State& state) {
  zs::TickRules rules;
  const auto processes = sample_processes();
  double now = 1000.0;
  for (auto _ : state) {
    // Time must move forward between calls: the first tick gets 1000.1, the tenth about 1001.0.
    now += 0.1;
    // 1337 equals the first number of the second sample record, so the id passed here is one that
    // the list holds.
    auto result = rules.tick(now, processes, std::int64_t{1337}, true);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_tick);

void BM_snapshot_encode(benchmark::State& state) {
  zs::SensorReadings readings;
  readings.cpu_load = 12.5;
  readings.cpu_temp = 61.0;
  readings.cpu_freq = 4650.0;
  readings.cpu_power = 88.25;
  readings.memory_percent = 43.1;
  // The ULL suffix matters: 14 << 30 is 15032385536, which overflows a 32-bit int.
  readings.memory_used_bytes = 14ULL << 30;
  readings.memory_total_bytes = 32ULL << 30;
  readings.gpus.push_back(zs::Json{{"id", "0"}, {"name", "GPU 0"}, {"load", 97.0},
                                   {"memory_used", 7812.0}, {"memory_total", 0},
                                   {"temperature", 71.0}, {"clock", 2610.0},
                                   {"memory_clock", 10501.0}, {"fan_speed", 64.0},
                                   {"power", 301.5}});
  readings.hostname = "gaming-pc";
  readings.os = "Windows 10";
  zs::TickRules rules;
  // Ticked once before the loop, so the timing covers only building the snapshot and turning it
  // into text.
  const auto tick = rules.tick(1000.0, sample_processes(), std::nullopt, true);
  for (auto _ : state) {
    auto text = zs::json::to_wire(zs::build_periodic_snapshot(readings, tick, true, 3, "ok"));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_snapshot_encode);

}  // namespace
