// The frame-rate reader's hot path: PresentMon's CSV output folded into the table, as the
// reader thread does it, in 64 KiB reads. The stream is the file named by ZS_PRESENTMON_CSV
// (written by bench/gen_presentmon_csv.py, also read by bench/presentmon_csv_baseline.py), else
// a similar stream generated here.
#include "readers/presentmon_csv.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// Writes a CSV header and then `rows` lines ending in CRLF. The seed is fixed, so runs with the
// same standard library measure the same text.
std::string generated_stream(int rows) {
  struct Process {
    const char* name;
    int pid;
    // Typical time between two presents in milliseconds; 8.3 is about 120 frames a second.
    double ms;
    int share;
  };
  const Process processes[] = {
      {"Cyberpunk2077.exe", 14232, 8.3, 24}, {"FortniteClient-Win64-Shipping.exe", 20816, 4.2, 30},
      {"eldenring.exe", 9120, 16.7, 10},     {"RocketLeague.exe", 7744, 6.9, 8},
      {"dwm.exe", 1480, 6.9, 12},            {"chrome.exe", 11820, 16.7, 6},
      {"Discord.exe", 5312, 33.3, 3},        {"msedgewebview2.exe", 6204, 16.7, 3},
      {"steamwebhelper.exe", 3908, 33.3, 2}, {"obs64.exe", 12400, 16.7, 2},
  };
  std::mt19937 rng(20251220);
  // The weights stand in the order of `processes`, since the drawn number indexes that array;
  // change both together. They sum to 100, so 24 means about 24% of the rows.
  std::discrete_distribution<int> pick({24, 30, 10, 8, 12, 6, 3, 3, 2, 2});
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string out =
      "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,"
      "PresentMode,WasBatched,DwmNotified,Dropped,TimeInSeconds,msBetweenPresents,"
      "msBetweenDisplayChange,msInPresentAPI,msUntilRenderComplete,msUntilDisplayed,"
      "msUntilRenderStart,msGPUActive,msGPUVideoActive,msSinceInput,QPCTime\r\n";
  double t = 12.5;
  char line[512];
  for (int i = 0; i < rows; ++i) {
    const Process& p = processes[pick(rng)];
    // Varies the frame time by up to 8% either way: 8.3 ms becomes 7.636 to 8.964 ms.
    const double presents = std::max(0.1, p.ms * (0.92 + 0.16 * unit(rng)));
    // About 2% of the rows are dropped frames. They carry NA as display time and 1 in the Dropped
    // column; of the others, about one in ten shows 0.0000.
    const bool dropped = unit(rng) < 0.02;
    char display[32];
    if (dropped) {
      std::snprintf(display, sizeof display, "NA");
    } else {
      std::snprintf(display, sizeof display, "%.4f", unit(rng) < 0.9 ? presents : 0.0);
    }
    // Time is in seconds and advances by a quarter of the frame time, so an 8 ms frame moves it by
    // 0.002 s. It never runs backwards across the interleaved processes.
    t += presents / 4000.0;
    // The values must follow the header's column order. The process id fills the last four hex
    // digits of the swap chain address, so 14232 gives 3798 and each process keeps one address.
    std::snprintf(line, sizeof line,
                  "%s,%d,0x0000020F8A3C%04X,DXGI,1,0,0,Hardware: Independent Flip,0,0,%d,%.6f,%.4f,%s,"
                  "%.4f,%.4f,%.4f,%.4f,%.4f,0.0000,NA,%lld\r\n",
                  p.name, p.pid, p.pid & 0xFFFF, dropped ? 1 : 0, t, presents, display, 0.2, p.ms / 2,
                  p.ms, 0.5, p.ms / 2, static_cast<long long>(t * 1e7));
    out += line;
  }
  return out;
}

// The text is built on the first call and kept, because the library may call a benchmark function
// several times. If the variable is unset or its file cannot be opened, the generated stream is
// used.
const std::string& stream() {
  static const std::string text = [] {
    if (const char* path = std::getenv("ZS_PRESENTMON_CSV")) {
      std::ifstream in(path, std::ios::binary);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return generated_stream(200000);
  }();
  return text;
}

void BM_presentmon_ingest(benchmark::State& state) {
  const std::string& text = stream();
  // Subtracts the header line, which is not a row.
  const auto rows = static_cast<double>(std::count(text.begin(), text.end(), '\n') - 1);
  constexpr std::size_t CHUNK = 64 * 1024;
  double now = 1766272000.0;
  for (auto _ : state) {
    // A new table and parser for each pass, since the stream starts with its header again.
    zs::FrameRateTable table;
    zs::PresentMonCsv csv(table);
    for (std::size_t at = 0; at < text.size(); at += CHUNK) {
      // Cuts fall at byte counts, not at line ends, so one row can be split over two calls. substr
      // shortens the last chunk.
      csv.ingest(std::string_view(text).substr(at, CHUNK), now);
    }
    csv.finish(now);
    now += 0.001;
    benchmark::DoNotOptimize(table.size());
  }
  // kIsRate divides the total by the elapsed time, which gives rows per second.
  state.counters["rows"] =
      benchmark::Counter(rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_presentmon_ingest)->Unit(benchmark::kMillisecond);

// The event loop's side: one listing of a table of a few live processes.
void BM_presentmon_take_fresh(benchmark::State& state) {
  zs::FrameRateTable table;
  const char* names[] = {"Cyberpunk2077.exe", "FortniteClient-Win64-Shipping.exe", "eldenring.exe",
                         "RocketLeague.exe"};
  for (int i = 0; i < 4; ++i) {
    // Fifteen samples for each of the ids 1000 to 1003, with frame times of 8 to 11 ms, all
    // stamped 1000.0. The loop asks at 1001.0, one second later.
    for (int s = 0; s < 15; ++s) table.add_sample(1000 + i, names[i], 8.0 + i, 1000.0);
  }
  for (auto _ : state) {
    auto records = table.take_fresh(1001.0, 2.0);
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_presentmon_take_fresh);

}  // namespace
