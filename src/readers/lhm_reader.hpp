// LibreHardwareMonitor through WMI (root/LibreHardwareMonitor). Empty values: no CPU
// temperature, an empty GPU list.
#pragma once

#include "json/json.hpp"

#include <optional>
#include <vector>

namespace zs {

class LHMReader {
 public:
  LHMReader() = default;
  std::optional<double> read_cpu_temp() noexcept { return std::nullopt; }
  std::vector<Json> read_gpu_stats() noexcept { return {}; }
};

}  // namespace zs
