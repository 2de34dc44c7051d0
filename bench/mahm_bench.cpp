// Cost of one Afterburner read over a memory of 200 entries, the view already held.
#include "readers/mahm_reader.hpp"

#include "../tests/readers/mahm_fixture.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// 200 entries as Afterburner lays them out on a two-GPU machine: per-core CPU values first,
// then the GPU groups, the CPU package values last.
std::vector<std::byte> two_hundred_entries() {
  zs::test::MahmFixture f;
  const char* gpu_metrics[] = {"temperature", "temperature hotspot", "usage", "FB usage",
                               "VID usage", "bus usage", "memory usage", "core clock",
                               "memory clock", "power", "fan speed", "fan tachometer",
                               "voltage", "shader clock"};
  for (int core = 1; f.entries.size() < 150; ++core) {
    f.add("CPU" + std::to_string(core) + " temperature", 40.0f + core * 0.25f);
    f.add("CPU" + std::to_string(core) + " usage", 12.5f);
    f.add("CPU" + std::to_string(core) + " clock", 4200.5f);
  }
  for (int gpu = 1; gpu <= 2; ++gpu) {
    for (const char* metric : gpu_metrics) {
      f.add("GPU" + std::to_string(gpu) + " " + metric, 61.5f);
    }
  }
  while (f.entries.size() < 196) f.add("RAM usage", 8192);
  f.add("CPU temperature", 55.25f).add("CPU usage", 23.5f).add("CPU clock", 4800.5f);
  f.add("CPU power", 65.25f);
  return f.bytes();
}

class HeldMemory : public zs::platform::SharedMemoryView {
 public:
  HeldMemory(std::shared_ptr<const std::vector<std::byte>> bytes, std::size_t size)
      : bytes_(std::move(bytes)), size_(size) {}
  std::span<const std::byte> bytes() const noexcept override { return {bytes_->data(), size_}; }

 private:
  std::shared_ptr<const std::vector<std::byte>> bytes_;
  std::size_t size_;
};

zs::MAHMReader held_reader() {
  auto memory = std::make_shared<const std::vector<std::byte>>(two_hundred_entries());
  return zs::MAHMReader("bench", [memory](std::string_view, std::size_t size) {
    return std::make_unique<HeldMemory>(memory, size);
  });
}

void BM_mahm_read_all_stats(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  if (!reader.read_all_stats()) state.SkipWithError("no summary");
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_all_stats());
}
BENCHMARK(BM_mahm_read_all_stats)->Unit(benchmark::kMicrosecond);

void BM_mahm_read_gpu_stats(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_gpu_stats());
}
BENCHMARK(BM_mahm_read_gpu_stats)->Unit(benchmark::kMicrosecond);

void BM_mahm_read_cpu_temp(benchmark::State& state) {
  zs::MAHMReader reader = held_reader();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_cpu_temp());
}
BENCHMARK(BM_mahm_read_cpu_temp)->Unit(benchmark::kMicrosecond);

}  // namespace
