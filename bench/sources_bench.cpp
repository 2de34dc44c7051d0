// Cost of saying what the sources do: the Afterburner read with its line reported (beside
// BM_mahm_read_all_stats, the same read without a board), one report into the board, and one
// GET /api/sources answer of the ten lines.
#include "common/source_status.hpp"
#include "readers/mahm_reader.hpp"
#include "web/routes.hpp"

#include "../tests/web/request.hpp"
#include "mahm_held.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

std::int64_t fixed_clock() { return 1767400000; }

void BM_mahm_read_all_stats_reported(benchmark::State& state) {
  zs::SourceBoard board(fixed_clock);
  zs::MAHMReader reader = zs::bench::held_reader();
  reader.set_reporter(zs::SourceReporter(board, "afterburner"));
  if (!reader.read_all_stats()) state.SkipWithError("no summary");
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_all_stats());
}
BENCHMARK(BM_mahm_read_all_stats_reported)->Unit(benchmark::kMicrosecond);

void BM_source_board_report(benchmark::State& state) {
  zs::SourceBoard board(fixed_clock);
  const zs::SourceReporter acpi(board, "acpi");
  for (auto _ : state) acpi(zs::SourceState::ok, "CPU temperature read");
}
BENCHMARK(BM_source_board_report);

void BM_sources_route(benchmark::State& state) {
  zs::SourceBoard board(fixed_clock);
  board.report("afterburner", zs::SourceState::absent, "shared memory MAHMSharedMemory not found");
  board.report("presentmon", zs::SourceState::ok, "running");
  zs::web::RoutesContext context;
  context.sources = [&board] { return board.list(); };
  const zs::web::HttpApp app = zs::web::make_http_app(std::move(context));
  const zs::web::HttpRequest request = zs::web::testing::get("/api/sources");
  for (auto _ : state) benchmark::DoNotOptimize(app(request));
}
BENCHMARK(BM_sources_route)->Unit(benchmark::kMicrosecond);

}  // namespace
