// One GPU query both ways on Linux: an nvidia-smi start (a stand-in script that prints two GPUs,
// first on PATH) against a read of the stand-in GPU library (tests/support/fake_nvml.cpp) with
// the same two GPUs. "child_cpu_us" is the CPU of the started programs per query (their CPU is
// not in the benchmark's own cpu time); bench/gpu_query_cost.py compares both under Wine too.
#include "hub/nvidia_smi.hpp"
#include "hub/nvml.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

double children_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// A folder with the stand-ins' files for the benchmark's life; PATH and the table set.
struct StandIns {
  fs::path dir;
  std::string old_path;
  StandIns() {
    std::string pattern = (fs::temp_directory_path() / "zs-gpu-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    std::ofstream(dir / "nvidia-smi") << "#!/bin/sh\nprintf '"
                                         "0, NVIDIA GeForce RTX 4080, 35, 512, 16376, 55, 915, 120.52, 40\\n"
                                         "1, NVIDIA GeForce GT 1030, 3, 100, 2048, 41, 139, [N/A], [N/A]\\n'\n";
    fs::permissions(dir / "nvidia-smi", fs::perms::owner_all);
    std::ofstream(dir / "table") << "init 0\n"
                                    "gpu 0|NVIDIA GeForce RTX 4080|35|537919487|17171480576|55|915|120524|40\n"
                                    "gpu 0|NVIDIA GeForce GT 1030|3|104857600|2147483648|41|139|!3|!3\n";
    const char* path = std::getenv("PATH");
    old_path = path != nullptr ? path : "/bin:/usr/bin";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    ::setenv("ZS_FAKE_NVML_TABLE", (dir / "table").c_str(), 1);
  }
  ~StandIns() {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("ZS_FAKE_NVML_TABLE");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_nvidia_smi_start(benchmark::State& state) {
  StandIns stand_ins;
  const double before = children_cpu_us();
  for (auto _ : state) {
    zs::NvidiaSmiProbe probe;  // a new probe: no cached answer
    auto gpus = probe.get_gpu_stats();
    if (gpus.size() != 2) state.SkipWithError("the stand-in gave no two GPUs");
    benchmark::DoNotOptimize(gpus);
  }
  state.counters["child_cpu_us"] =
      benchmark::Counter((children_cpu_us() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_nvidia_smi_start)->Unit(benchmark::kMicrosecond);

#ifdef ZS_FAKE_NVML_LIBRARY
void BM_nvml_read(benchmark::State& state) {
  StandIns stand_ins;
  zs::NvmlReader reader(std::vector<fs::path>{ZS_FAKE_NVML_LIBRARY});
  if (!reader.read_gpu_stats()) state.SkipWithError("the stand-in library gave no answer");
  for (auto _ : state) {
    auto gpus = reader.read_gpu_stats();
    if (!gpus || gpus->size() != 2) state.SkipWithError("the stand-in library gave no two GPUs");
    benchmark::DoNotOptimize(gpus);
  }
  state.counters["child_cpu_us"] = benchmark::Counter(0.0);
}
BENCHMARK(BM_nvml_read)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
