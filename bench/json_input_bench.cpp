// Cost of reading outside JSON: one request body holding an object of 100 000 members (under
// 1 MB, what a client may send), and one save into a custom names file of 10 000 names.
#include "json/json.hpp"
#include "readers/custom_names.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string many_keys_body(int count) {
  std::string body = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += "\"k" + std::to_string(i) + "\":0";
  }
  body += '}';
  return body;
}

void BM_parse_object_of_100000_members(benchmark::State& state) {
  const std::string body = many_keys_body(100'000);
  state.counters["bytes"] = static_cast<double>(body.size());
  for (auto _ : state) benchmark::DoNotOptimize(zs::json::parse(body));
}
BENCHMARK(BM_parse_object_of_100000_members)->Unit(benchmark::kMillisecond);

// One more name into a file that already holds 10 000 (read, change, write, merge).
void BM_save_custom_name_into_10000(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("zs_bench_names_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "custom_game_names.json";
  {
    std::string text = "{";
    for (int i = 0; i < 10'000; ++i) {
      if (i > 0) text += ',';
      text += "\n    \"game" + std::to_string(i) + ".exe\": \"Game Number " + std::to_string(i) + "\"";
    }
    text += "\n}";
    std::ofstream(file, std::ios::binary) << text;
  }
  zs::GameNameTable table;
  int round = 0;
  for (auto _ : state) {
    // Replaces one existing member each time, so the file stays at 10 000 names.
    benchmark::DoNotOptimize(
        zs::save_custom_name("game" + std::to_string(round++ % 10'000) + ".exe", "Renamed", table, file));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_save_custom_name_into_10000)->Unit(benchmark::kMillisecond);

}  // namespace
