// The address choice as GET /api/ip and each panel update make it: the adapter table of this
// machine, the route probe, and the whole choice with a settings file read.
#include "common/lan_address.hpp"
#include "platform/local_address.hpp"
#include "platform/network_adapters.hpp"
#include "shell/address_sources.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

void BM_list_network_adapters(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zs::platform::list_network_adapters());
}
BENCHMARK(BM_list_network_adapters)->Unit(benchmark::kMicrosecond);

void BM_route_probe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zs::platform::route_local_ipv4());
}
BENCHMARK(BM_route_probe)->Unit(benchmark::kMicrosecond);

void BM_find_lan_address_with_settings_file(benchmark::State& state) {
  const auto config = std::filesystem::temp_directory_path() / "zs-bench-lan-address.json";
  std::ofstream(config) << R"({"start_minimized": false, "preferred_address": "192.168.1.20"})";
  const zs::LanAddressSources sources = zs::system_address_sources(config);
  for (auto _ : state) benchmark::DoNotOptimize(zs::find_lan_address(sources));
  std::filesystem::remove(config);
}
BENCHMARK(BM_find_lan_address_with_settings_file)->Unit(benchmark::kMicrosecond);

}  // namespace
