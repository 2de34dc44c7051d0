// An Afterburner memory of 200 entries held in process, shared by the benchmarks.
#pragma once

#include "readers/mahm_reader.hpp"

#include "../tests/readers/mahm_fixture.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zs::bench {

// 200 entries as Afterburner lays them out on a two-GPU machine: per-core CPU values first,
// then the GPU groups, the CPU package values last.
inline std::vector<std::byte> two_hundred_entries() {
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

inline zs::MAHMReader held_reader() {
  auto memory = std::make_shared<const std::vector<std::byte>>(two_hundred_entries());
  return zs::MAHMReader("bench", [memory](std::string_view, std::size_t size) {
    return std::make_unique<HeldMemory>(memory, size);
  });
}

}  // namespace zs::bench
