// The cost of one GPU query both ways, for bench/gpu_query_cost.py: RUNS nvidia-smi starts (the
// stand-in found on the search path, one probe each, no cache) or RUNS reads of the stand-in GPU
// library (one reader, loaded and initialised before the count starts). Prints one JSON line
// with the program's own CPU and wall time over the runs; the children's CPU (and under Wine the
// wineserver's) is counted by the script around it.
//
//   gpu_query_cost nvidia-smi|nvml RUNS LIBRARY
//
// The stand-in library's table is named by ZS_FAKE_NVML_TABLE (tests/support/fake_nvml.cpp).
#include "hub/nvidia_smi.hpp"
#include "hub/nvml.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

double own_cpu_ms() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
  };
  return ms(kernel) + ms(user);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gpu_query_cost nvidia-smi|nvml RUNS LIBRARY\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int runs = std::atoi(argv[2]);
  const std::filesystem::path library = argv[3];
  if ((mode != "nvidia-smi" && mode != "nvml") || runs < 0 || runs > 100000) {
    std::fprintf(stderr, "gpu_query_cost: bad mode or run count\n");
    return 2;
  }
  zs::NvmlReader reader(std::vector<std::filesystem::path>{library});
  if (mode == "nvml") {
    const auto first = reader.read_gpu_stats();
    if (!first || first->size() != 2) {
      std::fprintf(stderr, "gpu_query_cost: the stand-in library gave no two GPUs\n");
      return 1;
    }
  }
  const double cpu_before = own_cpu_ms();
  const auto wall_before = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    std::size_t gpus = 0;
    if (mode == "nvml") {
      const auto answer = reader.read_gpu_stats();
      gpus = answer ? answer->size() : 0;
    } else {
      zs::NvidiaSmiProbe probe({}, std::chrono::milliseconds(20000));
      gpus = probe.get_gpu_stats().size();
    }
    if (gpus != 2) {
      std::fprintf(stderr, "gpu_query_cost: run %d gave %zu GPUs, not 2\n", i, gpus);
      return 1;
    }
  }
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_before).count();
  std::printf("{\"mode\":\"%s\",\"runs\":%d,\"own_cpu_ms\":%.3f,\"wall_ms\":%.3f}\n", mode.c_str(), runs,
              own_cpu_ms() - cpu_before, wall_ms);
  return 0;
}
