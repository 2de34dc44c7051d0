// Afterburner's shared memory "MAHMSharedMemory": CPU values and GPU records in one pass.
// Empty value: no summary.
#pragma once

#include "json/json.hpp"

#include <optional>
#include <vector>

namespace zs {

struct MahmSummary {
  std::optional<double> cpu_temp;
  std::optional<double> cpu_clock;
  std::optional<double> cpu_power;
  std::optional<double> cpu_usage;
  std::vector<Json> gpus;
};

class MAHMReader {
 public:
  MAHMReader() = default;
  // No summary until the shared-memory layout reader exists.
  std::optional<MahmSummary> read_all_stats() noexcept { return std::nullopt; }
};

}  // namespace zs
